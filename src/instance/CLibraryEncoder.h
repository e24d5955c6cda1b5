#pragma once

#include "common/LibraryCodec.h"

// Drives one of the library's own codec records on a codec context that libavcodec
// did not open (its codec field stays NULL). The object owns the record's private
// state (ctx->priv_data) and takes it back off the context when destroyed.
//
// The calling rules are those the records were written for: one packet at most per
// call with a got-packet flag; a NULL frame drains, and only codecs with
// AV_CODEC_CAP_DELAY ever return a packet for it; without that capability a packet
// gets pts = dts = the frame's pts.
class CLibraryEncoder {
public:
    // Creates the private state, applies the class defaults and the record's context
    // defaults. Check Valid() afterwards.
    CLibraryEncoder(const LibraryCodec* codec, AVCodecContext* context);
    ~CLibraryEncoder();
    CLibraryEncoder(const CLibraryEncoder&) = delete;
    CLibraryEncoder& operator=(const CLibraryEncoder&) = delete;

    bool Valid() const { return privateData_ != nullptr || (codec_ && codec_->privateDataSize == 0); }
    const LibraryCodec* Codec() const { return codec_; }
    void* PrivateData() const { return privateData_; }
    bool IsOpen() const { return open_; }

    // Sets a private option (av_opt_set on the private state); result as av_opt_set's.
    int SetOption(const char* name, const char* value);
    // Runs the record's init; 0 or a negative error (the record is closed again on failure).
    int Open();
    int Encode(AVPacket* packet, const AVFrame* frame, int* gotPacket);
    // Runs the record's close once; the private state stays until destruction.
    void Close();

private:
    const LibraryCodec* codec_;
    AVCodecContext* context_;
    void* privateData_ = nullptr;
    bool open_ = false;
};
