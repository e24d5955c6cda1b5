// H.264 Baseline through the OpenH264 software encoder, driven by the instance.
#pragma once

#include <wels/codec_api.h>

#include "TovimarCallbacks.h"
#include "encoders/CExternalEncoder.h"

using TovimarInterface::ErrorCallback;

class COpenH264Encoder : public CExternalEncoder {
public:
    COpenH264Encoder() = default;
    ~COpenH264Encoder() override;

    ExternalEncoderType GetType() override { return EXTERNAL_ENCODER_OPENH264; }
    int GetPixelFormat() override { return AV_PIX_FMT_YUV420P; }
    void Close() override;
    bool Encode(AVPacket* packet, const AVFrame* frame, int* gotPacket) override;

    bool Init(ErrorCallback errorCallback, int width, int height, int frameRate, int threads, int intraPeriod,
              bool globalHeader, int qp, AVCodecContext* codecContext);

private:
    ISVCEncoder* encoder_ = nullptr;
    SFrameBSInfo parameterSets_{};
    int width_ = 0;
    int height_ = 0;
    bool globalHeader_ = false;
    ErrorCallback errorCallback_ = nullptr;
};

// Quantiser helpers shared with the Quick Sync front end.
float QpFactorAbs(float value);
int ClampQp(int qp);
