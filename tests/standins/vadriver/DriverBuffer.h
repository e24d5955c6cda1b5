// A buffer: parameters, slice data, an image's pixels or a coded buffer. It owns its
// memory, except the buffer of a derived image, which is the surface's memory.
//
// A coded buffer (VAEncCodedBufferType) maps as one VACodedBufferSegment followed by room
// for `size` bytes of coded data.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <va/va.h>

class DriverBuffer {
public:
    DriverBuffer(VAContextID context, VABufferType type, uint32_t size, uint32_t elements);
    // The buffer of an image derived from `surface`: the surface's memory.
    DriverBuffer(VASurfaceID surface, std::shared_ptr<std::vector<uint8_t>> memory);

    VAContextID Context() const { return context_; }
    VABufferType Type() const { return type_; }
    uint32_t Size() const { return size_; }  // one element
    uint32_t Elements() const { return elements_; }
    void SetElements(uint32_t elements);
    bool IsCoded() const { return type_ == VAEncCodedBufferType; }
    VASurfaceID DerivedFrom() const { return surface_; }

    // The parameter data (size x elements bytes), null for a coded or derived buffer.
    const uint8_t* Contents() const;
    uint8_t* Contents();
    uint32_t ContentsSize() const { return size_ * elements_; }

    // What vaMapBuffer hands out.
    void* Map();

    // Coded buffers: the capacity for coded data and the writing of one picture's data
    // (cut to the capacity, the segment's status then reporting the overflow).
    uint32_t Capacity() const { return IsCoded() ? size_ : 0; }
    void SetCoded(const uint8_t* data, uint32_t size);
    uint32_t CodedSize() const;

    bool mapped = false;

private:
    VACodedBufferSegment* Segment();
    const VACodedBufferSegment* Segment() const;

    VAContextID context_ = VA_INVALID_ID;
    VABufferType type_;
    uint32_t size_;
    uint32_t elements_;
    VASurfaceID surface_ = VA_INVALID_ID;
    std::shared_ptr<std::vector<uint8_t>> external_;
    std::vector<uint8_t> memory_;
};
