// Encoders that the instance drives itself, outside the media library.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

enum ExternalEncoderType : int32_t {
    EXTERNAL_ENCODER_OPENH264 = 1,
    EXTERNAL_ENCODER_INTEL_QSV = 2,
};

// No data members; each implementation has its own non-virtual Init.
class CExternalEncoder {
public:
    virtual ~CExternalEncoder() {}
    virtual ExternalEncoderType GetType() = 0;
    virtual int GetPixelFormat() = 0;  // AVPixelFormat of the frames Encode takes
    virtual void Close() = 0;
    virtual bool Encode(AVPacket* packet, const AVFrame* frame, int* gotPacket) = 0;
};
