// The picture or field pair that a frame splitter is gathering.
#pragma once

#include <cstdint>

namespace ProtectedLibrary {

class AVCSlice;

struct AVCFrameHolder {
    AVCSlice* m_firstSlice = nullptr;  // first slice of the picture or field being gathered
    uint32_t m_isSecondField = 0;
};

}  // namespace ProtectedLibrary
