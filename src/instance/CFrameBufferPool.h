// Reference-counted buffers for the frames that the instance hands to its encoders,
// so that an encoder takes a reference instead of copying every picture or block of
// samples. A buffer that an encoder still holds is never written: the next frame gets
// another buffer of the pool, and buffers come back to the pool when released.
#pragma once

#include <memory>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

class CFrameBufferPool {
public:
    // Pictures of `format` at `width` x `height` with rows aligned to 4 bytes, the planes
    // back to back in one buffer (the layout of av_image_alloc with alignment 4). New
    // buffers are black. NULL when the sizes describe no picture or memory is short.
    static std::unique_ptr<CFrameBufferPool> ForPictures(AVPixelFormat format, int width, int height);
    // Blocks of `samples` samples for `channels` channels of `format`, planes back to back
    // without padding. New buffers are silent (zero).
    static std::unique_ptr<CFrameBufferPool> ForSamples(AVSampleFormat format, int channels, int samples);
    ~CFrameBufferPool();
    CFrameBufferPool(const CFrameBufferPool&) = delete;
    CFrameBufferPool& operator=(const CFrameBufferPool&) = delete;

    // Gives `frame` a buffer of the pool: buf[0] holds it, data and linesize point into
    // it; a buffer the frame had is released. False when memory is short (the frame is
    // then unchanged).
    bool Attach(AVFrame* frame);
    // True when `frame` has a buffer that nobody else holds, so it may be written.
    static bool Writable(const AVFrame* frame);
    // Moves the buffer of `from` (data, linesize and buf) into `to`, whose own buffer is
    // released; the other fields of both stay.
    static void MoveBuffer(AVFrame* to, AVFrame* from);
    // Buffers made so far, in use or back in the pool.
    int Allocated() const { return allocated_; }

private:
    enum class Kind { Pictures, Samples };
    // Readies the C allocator for the pictures an encoder is about to allocate itself.
    static void PrepareHeapForPictures(size_t pictureBytes);
    CFrameBufferPool(Kind kind, int format, int width, int height, size_t bytes);
    static AVBufferRef* Allocate(void* opaque, size_t size);
    bool Fill(AVFrame* frame, uint8_t* data) const;

    Kind kind_;
    int format_;
    int width_;   // pictures: width; samples: channels
    int height_;  // pictures: height; samples: samples per channel
    size_t bytes_;
    int allocated_ = 0;
    AVBufferPool* pool_ = nullptr;
};
