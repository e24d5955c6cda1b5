// Fills bitstream buffers from an elementary-stream file: each call moves the bytes
// not yet consumed to the front of the buffer and reads as many as fit behind them.
// The base of the frame readers of the stand-alone tools.
#pragma once

#include <cstdio>

#include <mfx/mfxvideo.h>

class CSmplBitstreamReader {
public:
    CSmplBitstreamReader() = default;
    virtual ~CSmplBitstreamReader();
    CSmplBitstreamReader(const CSmplBitstreamReader&) = delete;
    CSmplBitstreamReader& operator=(const CSmplBitstreamReader&) = delete;

    // Back to the start of the file; nothing without a file.
    virtual void Reset();
    virtual void Close();
    // Closes what is open (through Close), then opens the file ("rb").
    virtual mfxStatus Init(const wchar_t* strFileName);
    // MFX_ERR_MORE_DATA (no line) when nothing more could be read.
    virtual mfxStatus ReadNextFrame(mfxBitstream* pBS);

protected:
    FILE* m_fSource = nullptr;
    bool m_bInited = false;
};
