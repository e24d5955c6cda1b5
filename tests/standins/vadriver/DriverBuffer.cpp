/*
 * Keeps a buffer's bytes in one of three ways, fixed at construction: a zeroed array, a coded
 * segment header followed by its data room, or a surface's memory shared through external_.
 * Contents and Map branch on which it is. For coded output, SetCoded stores the data and a later
 * Map fills in the pointer to it.
 */
#include "DriverBuffer.h"

#include <algorithm>
#include <cstring>

DriverBuffer::DriverBuffer(VAContextID context, VABufferType type, uint32_t size, uint32_t elements)
    : context_(context), type_(type), size_(size), elements_(elements) {
    if (IsCoded()) {
        memory_.assign(sizeof(VACodedBufferSegment) + size_, 0);
        *Segment() = VACodedBufferSegment{};
    } else {
        memory_.assign(static_cast<size_t>(size_) * elements_, 0);
    }
}

// size_ is declared before external_, so the length is read before the move empties the pointer.
DriverBuffer::DriverBuffer(VASurfaceID surface, std::shared_ptr<std::vector<uint8_t>> memory)
    : type_(VAImageBufferType), size_(static_cast<uint32_t>(memory->size())), elements_(1), surface_(surface),
      external_(std::move(memory)) {}

// Growing may move the array, so pointers from an earlier Map or Contents may not outlast this
// call.
void DriverBuffer::SetElements(uint32_t elements) {
    elements_ = elements;
    if (!IsCoded() && external_ == nullptr) memory_.resize(static_cast<size_t>(size_) * elements_, 0);
}

const uint8_t* DriverBuffer::Contents() const { return IsCoded() || external_ != nullptr ? nullptr : memory_.data(); }
uint8_t* DriverBuffer::Contents() { return IsCoded() || external_ != nullptr ? nullptr : memory_.data(); }

VACodedBufferSegment* DriverBuffer::Segment() { return reinterpret_cast<VACodedBufferSegment*>(memory_.data()); }
const VACodedBufferSegment* DriverBuffer::Segment() const {
    return reinterpret_cast<const VACodedBufferSegment*>(memory_.data());
}

void* DriverBuffer::Map() {
    if (external_ != nullptr) return external_->data();
    if (IsCoded()) {
        VACodedBufferSegment* segment = Segment();
        // Set at each mapping, because SetCoded clears the whole header, this pointer included.
        segment->buf = memory_.data() + sizeof(VACodedBufferSegment);
        segment->next = nullptr;
        return segment;
    }
    return memory_.data();
}

void DriverBuffer::SetCoded(const uint8_t* data, uint32_t size) {
    if (!IsCoded()) return;
    VACodedBufferSegment* segment = Segment();
    *segment = VACodedBufferSegment{};
    // With room for 100 bytes and 150 given, 100 are kept and the status reports the overflow.
    const uint32_t kept = std::min(size, size_);
    if (kept > 0) std::memcpy(memory_.data() + sizeof(VACodedBufferSegment), data, kept);
    segment->size = kept;
    if (kept < size) segment->status = VA_CODED_BUF_STATUS_SLICE_OVERFLOW_MASK;
}

uint32_t DriverBuffer::CodedSize() const { return IsCoded() ? Segment()->size : 0; }
