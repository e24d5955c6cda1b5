// The encoding half of the stand-in NVENC module: turns the pictures given to
// nvEncEncodePicture into real H.264 or HEVC with libavcodec's libx264 or libx265, with
// the session's GOP, IDR period, B pictures (H.264), QP and bit rates. Without B
// pictures each picture's packet comes at once; with them the packets come in decode
// order, as the driver writes them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "platform/NvidiaDriverApi.h"

class StandInEncoder {
public:
    // One coded picture: its bytes (with the parameter sets in front of key pictures when
    // the session repeats them), the index of the picture it codes (0 for the first one
    // given to Encode), whether it is a key picture, and its type.
    struct Packet {
        std::vector<uint8_t> data;
        int64_t picture = 0;
        bool key = false;
        AVPictureType type = AV_PICTURE_TYPE_NONE;
    };

    // NULL when libavcodec refuses the settings (the reason goes into *error).
    static std::unique_ptr<StandInEncoder> Open(const NV_ENC_INITIALIZE_PARAMS& init, const NV_ENC_CONFIG& config,
                                                std::string* error);
    ~StandInEncoder();
    StandInEncoder(const StandInEncoder&) = delete;
    StandInEncoder& operator=(const StandInEncoder&) = delete;

    // The parameter sets (SPS and PPS, with VPS for HEVC) in byte-stream form.
    const std::vector<uint8_t>& Headers() const { return headers_; }
    // Whether pictures are reordered: H.264 with B pictures (frameIntervalP above 1).
    // The packets then come in decode order, two pictures after the picture they code
    // at the latest; otherwise each picture's packet comes with the picture.
    bool Reorders() const { return bFrames_ > 0; }
    // The picture type the encoder gives picture `index` when it reorders: IDR at every
    // IDR period, a reference picture every frameIntervalP pictures and before each IDR,
    // B pictures between.
    AVPictureType PlannedType(int64_t index) const;

    // Encodes the next picture, held in a driver buffer (`pitch` bytes a row, planes
    // placed `bufferHeight` rows apart); the packets that are finished go into `out`.
    // False when the encoder failed.
    bool Encode(const uint8_t* data, uint32_t pitch, uint32_t bufferHeight, NV_ENC_BUFFER_FORMAT format,
                std::vector<Packet>* out);
    // Finishes every picture still inside the encoder (no picture may follow).
    bool Flush(std::vector<Packet>* out);

private:
    StandInEncoder() = default;
    bool Receive(std::vector<Packet>* out);

    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    NV_ENC_BUFFER_FORMAT scalerFormat_ = NV_ENC_BUFFER_FORMAT_UNDEFINED;
    std::vector<uint8_t> headers_;
    bool repeatHeaders_ = false;
    bool flushed_ = false;
    int bFrames_ = 0;
    uint64_t idrPeriod_ = 0;  // 0: no IDR after the first picture
    int64_t pictures_ = 0;
};
