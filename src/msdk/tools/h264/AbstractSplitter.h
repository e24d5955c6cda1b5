// Interface of a splitter that cuts a coded stream into whole frames.
#pragma once

#include <mfx/mfxstructures.h>

#include "msdk/tools/h264/SplitterFrameInfo.h"

class AbstractSplitter {
public:
    AbstractSplitter() = default;
    AbstractSplitter(const AbstractSplitter&) = delete;
    AbstractSplitter& operator=(const AbstractSplitter&) = delete;
    virtual ~AbstractSplitter() = default;

    virtual mfxStatus Reset() = 0;
    // The next whole frame from `bitstream` (null at the end of the stream): 0 with
    // `frame` set, MFX_ERR_MORE_DATA with `frame` null when more data is needed.
    virtual mfxStatus NextFrame(mfxBitstream* bitstream, SplitterFrameInfo*& frame) = 0;
    virtual mfxStatus ProcessFrame() = 0;
    // Ends the frame handed out; called before the next NextFrame.
    virtual void ReleaseFrame() = 0;
};
