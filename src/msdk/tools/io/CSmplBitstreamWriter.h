// Appends the coded data of bitstream buffers to an elementary-stream file, counting
// the frames written; can start the file afresh. The file is created for reading and
// writing ("wb+"); the name is wide text, opened as UTF-8.
#pragma once

#include <cstdio>
#include <string>

#include <mfx/mfxvideo.h>

class CSmplBitstreamWriter {
public:
    CSmplBitstreamWriter() = default;
    virtual ~CSmplBitstreamWriter();
    CSmplBitstreamWriter(const CSmplBitstreamWriter&) = delete;
    CSmplBitstreamWriter& operator=(const CSmplBitstreamWriter&) = delete;

    // Closes what is open (through Close), then creates the file.
    virtual mfxStatus Init(const wchar_t* strFileName);
    // Appends the buffer's pending bytes and marks them consumed (DataLength 0). With
    // `bPrint`, the first and every hundredth frame print "Frame number: %u\r".
    virtual mfxStatus WriteNextFrame(mfxBitstream* pMfxBitstream, bool bPrint = true);
    // Creates the file of the last Init afresh; the frame count goes on. Only the
    // writer's own file is touched.
    virtual mfxStatus Reset();
    virtual void Close();

    // Frames written since construction; nothing clears it.
    mfxU32 m_nFramesWritten = 0;

protected:
    // Name checks and file creation of Init, with its failure lines.
    mfxStatus OpenFile(const std::wstring& name);
    void CloseOwnFile();

    FILE* m_fSource = nullptr;
    bool m_bInited = false;
    std::wstring m_sFileName;
};
