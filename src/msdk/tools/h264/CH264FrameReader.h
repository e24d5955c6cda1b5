// Reads an H.264 elementary-stream file one whole frame at a time: the file fills a
// 1 MiB bitstream, the frame splitter cuts frames out of it, and each frame is copied
// into the caller's bitstream marked as a complete frame.
#pragma once

#include <cstdint>
#include <memory>

#include <mfx/mfxstructures.h>

#include "msdk/tools/h264/AbstractSplitter.h"
#include "msdk/tools/io/CSmplBitstreamReader.h"
#include "msdk/tools/h264/SplitterFrameInfo.h"

class CH264FrameReader : public CSmplBitstreamReader {
public:
    static constexpr mfxU32 kSourceBufferSize = 0x100000;

    CH264FrameReader();
    ~CH264FrameReader() override;

    void Close() override;
    // Opens the file and sets up a fresh source buffer and splitter.
    mfxStatus Init(const wchar_t* strFileName) override;
    // The next frame into `pBS`: 0, MFX_ERR_MORE_DATA once the file is exhausted, or a
    // failure. A frame the caller's buffer cannot hold (MFX_ERR_NOT_ENOUGH_BUFFER) is
    // kept and handed out by the next call. Before Init, and after Close,
    // MFX_ERR_NOT_INITIALIZED.
    mfxStatus ReadNextFrame(mfxBitstream* pBS) override;

    // One splitting step: the next frame of `pBS` (null at the end of the stream),
    // copied, with `*ppFrame` describing the copy.
    mfxStatus PrepareNextFrame(mfxBitstream* pBS, mfxBitstream** ppFrame);

private:
    struct SourceDeleter {
        void operator()(mfxBitstream* bitstream) const;
    };

    mfxBitstream* m_pPreparedFrame = nullptr;
    std::unique_ptr<mfxBitstream, SourceDeleter> m_pSourceBitstream;
    bool m_bEndOfStream = false;
    std::unique_ptr<AbstractSplitter> m_pSplitter;
    SplitterFrameInfo* m_pCurrentFrame = nullptr;
    std::unique_ptr<mfxU8[]> m_pFrameCopy;
    mfxU32 m_nFrameCopySize = 0;
    mfxBitstream m_FrameBitstream{};
};
