// A surface in CPU memory: a picture of one fourcc laid out by PixelLayout. Its memory is
// shared with the buffers of images derived from it, which keep it alive.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "PixelLayout.h"

class DriverSurface {
public:
    explicit DriverSurface(const PixelLayout& layout)
        : layout_(layout), memory_(std::make_shared<std::vector<uint8_t>>(layout.size, 0)) {}

    const PixelLayout& Layout() const { return layout_; }
    uint8_t* Data() { return memory_->data(); }
    const uint8_t* Data() const { return memory_->data(); }
    const std::shared_ptr<std::vector<uint8_t>>& Memory() const { return memory_; }

private:
    PixelLayout layout_;
    std::shared_ptr<std::vector<uint8_t>> memory_;
};
