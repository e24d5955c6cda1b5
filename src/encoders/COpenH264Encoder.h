// H.264 Baseline through the OpenH264 software encoder, driven by the instance.
#pragma once

#include <wels/codec_api.h>

#include "TovimarCallbacks.h"
#include "encoders/CExternalEncoder.h"

using TovimarInterface::ErrorCallback;

// Constant-QP H.264 Baseline; every frame's NAL units come back from the same
// Encode call (no delay, nothing to drain). With a global header the parameter
// sets go into the codec context's extradata and stay out of the packets.
class COpenH264Encoder : public CExternalEncoder {
public:
    COpenH264Encoder() = default;
    // Releases the OpenH264 encoder also when the owner did not Close.
    ~COpenH264Encoder() override;
    COpenH264Encoder(const COpenH264Encoder&) = delete;
    COpenH264Encoder& operator=(const COpenH264Encoder&) = delete;

    ExternalEncoderType GetType() override { return EXTERNAL_ENCODER_OPENH264; }
    int GetPixelFormat() override { return AV_PIX_FMT_YUV420P; }
    // Destroys the encoder; harmless when there is none. Init may follow.
    void Close() override;
    // Encodes one planar 4:2:0 picture of the size given to Init. True on success,
    // with *gotPacket 1 when `packet` holds the frame's NAL units (pts = dts = the
    // frame's pts, key flag on IDR pictures), 0 when the encoder gave nothing.
    bool Encode(AVPacket* packet, const AVFrame* frame, int* gotPacket) override;

    // Creates and configures the encoder (a second Init closes the first encoder).
    // Refuses a null callback without a report; every other failure is reported,
    // among them a picture narrower or lower than OpenH264 encodes.
    bool Init(ErrorCallback errorCallback, int width, int height, int frameRate, int threads, int intraPeriod,
              bool globalHeader, int qp, AVCodecContext* codecContext);

    // Worker threads OpenH264 is given for a picture: one for small pictures and
    // for fine quantisers, else the caller's count (0: the machine's), at most 8.
    static int ThreadCountFor(int width, int height, int threads, int qp);
    // Slices per picture: one per thread, no more than the picture has macroblock
    // rows or OpenH264 allows.
    static unsigned int SliceCountFor(int height, int threadCount);

private:
    // Overrides our settings in a record that holds OpenH264's defaults.
    static void ApplySettings(SEncParamExt& params, int width, int height, int frameRate, int threads,
                              int intraPeriod, int qp);
    // Starts the encoder afresh with our settings at quantiser `qp`; reports a refusal.
    bool Restart(int qp);
    // Copies the parameter sets of parameterSets_ into the context's extradata.
    bool StoreExtradata(AVCodecContext* codecContext);
    // Whether a layer of an encoded frame goes into the packet.
    bool TakesLayer(const SLayerBSInfo& layer) const;

    ISVCEncoder* encoder_ = nullptr;
    SFrameBSInfo parameterSets_{};
    SEncParamExt settings_{};  // as Init handed them to the encoder
    int qp_ = 0;               // the caller's quantiser, within 0..51
    bool restart_ = false;     // the encoder failed or runs at another quantiser
    int width_ = 0;
    int height_ = 0;
    bool globalHeader_ = false;
    ErrorCallback errorCallback_ = nullptr;
};

