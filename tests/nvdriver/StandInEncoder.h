// The encoding half of the stand-in NVENC module: turns the pictures given to
// nvEncEncodePicture into real H.264 or HEVC with libavcodec's libx264 or libx265,
// one packet per picture, with the session's GOP, IDR period, QP and bit rates.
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
    // NULL when libavcodec refuses the settings (the reason goes into *error).
    static std::unique_ptr<StandInEncoder> Open(const NV_ENC_INITIALIZE_PARAMS& init, const NV_ENC_CONFIG& config,
                                                std::string* error);
    ~StandInEncoder();
    StandInEncoder(const StandInEncoder&) = delete;
    StandInEncoder& operator=(const StandInEncoder&) = delete;

    // The parameter sets (SPS and PPS, with VPS for HEVC) in byte-stream form.
    const std::vector<uint8_t>& Headers() const { return headers_; }

    // Encodes one picture held in a driver buffer (`pitch` bytes a row, planes placed
    // `bufferHeight` rows apart) into `out`. False when the encoder failed.
    bool Encode(const uint8_t* data, uint32_t pitch, uint32_t bufferHeight, NV_ENC_BUFFER_FORMAT format,
                std::vector<uint8_t>* out, bool* key);

private:
    StandInEncoder() = default;

    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    NV_ENC_BUFFER_FORMAT scalerFormat_ = NV_ENC_BUFFER_FORMAT_UNDEFINED;
    std::vector<uint8_t> headers_;
    bool repeatHeaders_ = false;
    int64_t pictures_ = 0;
};
