// Description of one frame handed out by a frame splitter.
#pragma once

#include <cstdint>

// One slice of the frame.
struct SplitterSliceInfo {
    uint32_t DataOffset = 0;    // position of the slice's start code in the frame data
    uint32_t DataLength = 0;    // the slice unit's length plus its 3-byte start code
    uint32_t HeaderLength = 0;  // bytes of the slice header, start code included
    uint32_t SliceType = 0;     // 0 I, 1 P, 2 B
};

struct SplitterFrameInfo {
    SplitterSliceInfo* Slice = nullptr;  // the first slice
    uint32_t SliceNum = 0;
    uint32_t FirstFieldSliceNum = 0;  // slices of the first field, or of the whole frame
    uint8_t* Data = nullptr;          // every unit of the frame behind 00 00 01
    uint32_t DataLength = 0;
    uint64_t TimeStamp = 0;  // of the chunk that carried the frame's first slice
};
