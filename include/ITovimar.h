// The encoder instance's interface. The slot order is the calling interface with
// the host and must not change.
#pragma once

#include <cstdint>

#include "TovimarCallbacks.h"
#include "TovimarOpenParams.h"
#include "TovimarTypes.h"

struct AVFrame;

namespace TovimarInterface {

// One picture in the video codec's pixel format; the same layout as the start of an AVFrame.
struct VideoPlanes {
    uint8_t* data[8];
    int linesize[8];
};

class ITovimar : public IUnknown {
public:
    virtual int Open(ErrorCallback errorCallback, const char* fileName, const TovimarOpenParams* params) = 0;
    virtual void Close() = 0;
    virtual int EncodeImage(int frameIndex, uint8_t* bgr24) = 0;
    virtual int WritePacket(int pts, const uint8_t* data, int size, int keyFrame) = 0;
    virtual int EncodeAVFrame(int pts, AVFrame* frame) = 0;
    virtual int EncodePlanes(int pts, const VideoPlanes* planes) = 0;
    virtual int WriteAudio(const uint8_t* pcm, int bytes) = 0;
    virtual int WriteAudioPlanar(const uint8_t* left, const uint8_t* right, int bytes) = 0;
    virtual uint8_t* GetSourceBuffer() = 0;
    virtual uint32_t GetAudioMs() = 0;
    virtual void SetMaxAudioMs(uint32_t ms) = 0;
    virtual void GetAudioStreamFormat(int* channels, int* sampleFormat, int* sampleRate) = 0;
    virtual int64_t GetBytesWritten() = 0;
    virtual AVFrame* AllocFrame(int width, int height) = 0;
    virtual void FreeFrame(AVFrame* frame) = 0;
    virtual int ImageConv(const uint8_t* src, AVFrame* dst, int srcWidth, int srcHeight, int dstWidth,
                          int dstHeight, int srcStride, int dstStride, int srcFormat, int dstFormat,
                          int swsflags) = 0;
    virtual int FlipImage(uint8_t* src, uint8_t* dst, int width, int height, int format, int unused,
                          int srcStep, int dstStep) = 0;
    virtual int ProbeEncoder(int kind, int* ok) = 0;
    virtual uint32_t GetVideoFrameCount() = 0;
};

}  // namespace TovimarInterface
