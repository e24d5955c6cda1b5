#include "instance/CFrameBufferPool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

constexpr int kRowAlignment = 4;
// glibc adapts its mapping threshold to freed blocks of at most this size.
constexpr size_t kMostAdaptedBlock = size_t{32} << 20;

}  // namespace

std::unique_ptr<CFrameBufferPool> CFrameBufferPool::ForPictures(AVPixelFormat format, int width, int height) {
    const int bytes = av_image_get_buffer_size(format, width, height, kRowAlignment);
    if (bytes <= 0) return nullptr;
    PrepareHeapForPictures(static_cast<size_t>(bytes));
    std::unique_ptr<CFrameBufferPool> pool(
        new CFrameBufferPool(Kind::Pictures, format, width, height, static_cast<size_t>(bytes)));
    return pool->pool_ ? std::move(pool) : nullptr;
}

std::unique_ptr<CFrameBufferPool> CFrameBufferPool::ForSamples(AVSampleFormat format, int channels, int samples) {
    const int bytes = av_samples_get_buffer_size(nullptr, channels, samples, format, 1);
    if (bytes <= 0) return nullptr;
    std::unique_ptr<CFrameBufferPool> pool(
        new CFrameBufferPool(Kind::Samples, format, channels, samples, static_cast<size_t>(bytes)));
    return pool->pool_ ? std::move(pool) : nullptr;
}

// An encoder allocates its own pictures (the copy of each input picture and the pictures
// it predicts from, with their edges) through the media library's pools, at its first
// frame. glibc gives every block above its mapping threshold (128 KiB in a fresh
// process) a mapping of its own, so all of those planes start 64 bytes into a page and
// the rows that the motion search compares share their address bits below 4 KiB, which
// slows its SAD loop by a sixth at 1080p. Once glibc has freed a mapped block it serves
// blocks up to that size from its heap, at offsets that differ, which is why only the
// first recording of a process met this. One block of twice a picture's size (more than
// any plane of the encoder's own pictures, edges included), mapped and freed here, before
// the encoder's first frame, gives the first recording the placement of the later ones.
// Nothing is written into it and what is encoded does not change; an allocator that
// does not adapt this way (or a threshold the host set) is left as it is.
void CFrameBufferPool::PrepareHeapForPictures(size_t pictureBytes) {
    const size_t bytes = std::min(kMostAdaptedBlock, pictureBytes > kMostAdaptedBlock / 2 ? kMostAdaptedBlock
                                                                                           : 2 * pictureBytes);
    // Through a volatile pointer, so that the pair is not optimised away.
    void* volatile block = std::malloc(bytes);
    std::free(block);
}

CFrameBufferPool::CFrameBufferPool(Kind kind, int format, int width, int height, size_t bytes)
    : kind_(kind), format_(format), width_(width), height_(height), bytes_(bytes) {
    // The pool keeps this object's address for Allocate, so the object must stay where it was
    // built; the factories move only the unique_ptr.
    pool_ = av_buffer_pool_init2(bytes_, this, &CFrameBufferPool::Allocate, nullptr);
}

CFrameBufferPool::~CFrameBufferPool() {
    // Buffers still held elsewhere keep the pool's memory until they are released; they
    // no longer reach this object.
    av_buffer_pool_uninit(&pool_);
}

AVBufferRef* CFrameBufferPool::Allocate(void* opaque, size_t size) {
    auto* self = static_cast<CFrameBufferPool*>(opaque);
    AVBufferRef* buffer = av_buffer_alloc(size);
    if (buffer == nullptr) return nullptr;
    ++self->allocated_;
    if (self->kind_ == Kind::Pictures) {
        // Rows that a conversion leaves out (the last column and row of an odd size)
        // stay black in every buffer.
        uint8_t* data[4];
        int linesize[4];
        ptrdiff_t steps[4];
        const AVPixelFormat format = static_cast<AVPixelFormat>(self->format_);
        if (av_image_fill_arrays(data, linesize, buffer->data, format, self->width_, self->height_, kRowAlignment) < 0)
            std::memset(buffer->data, 0, size);
        // The black fill takes its strides as ptrdiff_t, whereas the array fill delivers int,
        // hence the copy.
        for (int i = 0; i < 4; ++i) steps[i] = linesize[i];
        // Palette pictures have no black of their own here: index 0 of the default palette is black.
        if (av_image_fill_black(data, steps, format, AVCOL_RANGE_MPEG, self->width_, self->height_) < 0)
            std::memset(buffer->data, 0, size);
    } else {
        std::memset(buffer->data, 0, size);
    }
    return buffer;
}

bool CFrameBufferPool::Fill(AVFrame* frame, uint8_t* data) const {
    if (kind_ == Kind::Pictures) {
        return av_image_fill_arrays(frame->data, frame->linesize, data, static_cast<AVPixelFormat>(format_), width_,
                                    height_, kRowAlignment) >= 0;
    }
    uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
    int linesize = 0;
    if (av_samples_fill_arrays(planes, &linesize, data, width_, height_, static_cast<AVSampleFormat>(format_), 1) < 0)
        return false;
    // Planar audio has one plane per channel, interleaved audio a single one. For 2 channels of
    // 1024 S16P samples the planes start at bytes 0 and 2048 and linesize is 2048; interleaved S16
    // gives one plane with linesize 4096.
    const int count = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(format_)) ? width_ : 1;
    if (count > AV_NUM_DATA_POINTERS) return false;
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) frame->data[i] = i < count ? planes[i] : nullptr;
    frame->extended_data = frame->data;
    frame->linesize[0] = linesize;
    return true;
}

bool CFrameBufferPool::Attach(AVFrame* frame) {
    AVBufferRef* buffer = av_buffer_pool_get(pool_);
    if (buffer == nullptr) return false;
    // Fill may overwrite the pointers before it fails, so they are saved to put the frame back as
    // it was.
    uint8_t* saved[AV_NUM_DATA_POINTERS];
    int savedSizes[AV_NUM_DATA_POINTERS];
    std::memcpy(saved, frame->data, sizeof saved);
    std::memcpy(savedSizes, frame->linesize, sizeof savedSizes);
    if (!Fill(frame, buffer->data)) {
        std::memcpy(frame->data, saved, sizeof saved);
        std::memcpy(frame->linesize, savedSizes, sizeof savedSizes);
        av_buffer_unref(&buffer);
        return false;
    }
    // The old buffer is released only now that the new layout is known to be good.
    av_buffer_unref(&frame->buf[0]);
    frame->buf[0] = buffer;
    return true;
}

bool CFrameBufferPool::Writable(const AVFrame* frame) {
    // A frame without a buffer counts as not writable, so the caller has to attach one first.
    return frame->buf[0] != nullptr && av_buffer_is_writable(frame->buf[0]) != 0;
}

void CFrameBufferPool::MoveBuffer(AVFrame* to, AVFrame* from) {
    // The two frames must differ, since the target's buffer is dropped before the source's is
    // taken. Only buf[0] is moved.
    av_buffer_unref(&to->buf[0]);
    to->buf[0] = from->buf[0];
    from->buf[0] = nullptr;
    std::memcpy(to->data, from->data, sizeof to->data);
    std::memcpy(to->linesize, from->linesize, sizeof to->linesize);
    // extended_data has to point at the frame's own array; copying the pointer would leave it
    // aimed into the other frame.
    to->extended_data = to->data;
    std::memset(from->data, 0, sizeof from->data);
    std::memset(from->linesize, 0, sizeof from->linesize);
    from->extended_data = from->data;
}
