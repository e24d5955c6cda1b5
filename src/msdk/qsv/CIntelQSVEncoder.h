// H.264 and HEVC through Intel Quick Sync Video: the external encoder the instance
// creates for the host's Quick Sync identifiers, a thin adapter over one encoding
// pipeline. It encodes with constant QP, tries Direct3D 11 surfaces first and Direct3D 9
// surfaces after (on a VA-API runtime: VA surfaces first, system memory after), and is
// the one place where the Media SDK code's error text reaches the host.
//
// Packets come late: with the four tasks it asks for, the first four frames give none
// and each later call gives the packet of the frame submitted four calls before (later
// still while the encoder holds frames back). Flush hands the rest to the instance's
// packet writer. The encoder counts the frames it accepted and the packets it handed
// out, so that a drain that leaves frames behind is reported with how many.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <mfx/mfxvideo.h>

#include "TovimarCallbacks.h"
#include "encoders/CExternalEncoder.h"

using TovimarInterface::ErrorCallback;

class CEncodingPipeline;
struct PipelineParams;

class CIntelQSVEncoder : public CExternalEncoder {
public:
    CIntelQSVEncoder();
    // Deletes the pipeline, which closes it.
    ~CIntelQSVEncoder() override;
    CIntelQSVEncoder(const CIntelQSVEncoder&) = delete;
    CIntelQSVEncoder& operator=(const CIntelQSVEncoder&) = delete;

    ExternalEncoderType GetType() override { return EXTERNAL_ENCODER_INTEL_QSV; }
    // The instance hands the encoder planar 4:2:0 frames.
    int GetPixelFormat() override { return AV_PIX_FMT_YUV420P; }
    // Closes the pipeline, when there is one; the object stays until it is deleted.
    void Close() override;
    // Hands one frame to the pipeline. True when it was taken, with *gotPacket 1 when
    // `packet` holds an earlier frame's coded data. False after a report; `packet` may
    // still hold an earlier frame's coded data then (*gotPacket 1).
    bool Encode(AVPacket* packet, const AVFrame* frame, int* gotPacket) override;

    // Builds a pipeline for frames of `width` x `height` at `frameRate` frames per
    // second and the host's QP byte (an odd side coded a pixel larger, which repeats the
    // frame's last column or row), and initialises it with Direct3D 11 surfaces, or
    // else once more with Direct3D 9 surfaces (system memory when the first session ran
    // through VA-API). `codecContext` is the video stream's:
    // its codec, flags, GOP and quantiser settings are read and its extradata filled.
    // The three unnamed integers are not used. A failure sends the error text to
    // `errorCallback` and gives false; the pipeline stays until Close.
    bool Init(ErrorCallback errorCallback, uint16_t width, uint16_t height, int frameRate, int, int, int, int qp,
              AVCodecContext* codecContext);
    // Drains the pipeline, every packet in submission order to `sink` (the instance's
    // packet writer; an empty sink lets them go), until the sink answers false. A drain
    // that fails, or that leaves accepted frames without their packet, sends one report:
    // the error lines the drain wrote, the API version, and how many of the frames
    // accepted since Init did not reach the sink. True when nothing was left behind
    // (or the sink stopped the drain).
    bool Flush(const std::function<bool(AVPacket* packet)>& sink);

    // How long the synchronisation of a frame is waited for (the pipeline's 25 minutes
    // unless set), from the next Init on and for the pipeline there is.
    void SetSyncWait(uint32_t milliseconds);

    // The size the frames are coded at since Init: theirs, an odd side a pixel larger
    // (0 before Init). The file's stream carries it, so that readers see the coded size.
    int CodedWidth() const { return m_nCodedWidth; }
    int CodedHeight() const { return m_nCodedHeight; }

    // The 32-bit API version word (major version in the high 16 bits) as a decimal number.
    static std::wstring QSVVersionToString(uint32_t version);
    // The pipeline record Init builds: constant QP, four tasks, Direct3D 11 memory, the
    // picture's sides rounded up to even.
    static void FillRecord(PipelineParams* record, uint16_t width, uint16_t height, int frameRate, int qp,
                           const AVCodecContext* codecContext);

private:
    void Report(const std::wstring& text) const;

    AVCodecContext* m_pCodecContext = nullptr;
    mfxVersion m_ApiVersion{};  // as the session reported it
    std::unique_ptr<CEncodingPipeline> m_pPipeline;
    ErrorCallback m_ErrorCallback = nullptr;
    uint32_t m_nSyncWaitMs = 0;  // 0: the pipeline's own wait
    int m_nCodedWidth = 0;
    int m_nCodedHeight = 0;
    // Since Init: frames the pipeline took, and packets that came out of it (through
    // Encode, failed calls included, and through Flush's sink).
    uint64_t m_nFramesAccepted = 0;
    uint64_t m_nPacketsOut = 0;
};
