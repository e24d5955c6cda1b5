// Appends the coded data of bitstream buffers to an elementary-stream file, counting
// the frames written; can start the file afresh. The file is created for reading and
// writing and emptied, as "wb+" does; the name is wide text, opened as UTF-8. A file
// that is one of the run's input files (SetInputFiles), under whatever name, is
// refused before anything in it changes.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <mfx/mfxvideo.h>

#include "msdk/tools/io/FileIdentity.h"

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

    // The files the run reads. Every later Init, Reset and (in a duplicate writer)
    // InitDuplicate refuses an output that is one of them, as a file that cannot be
    // opened, with the console line "ERROR: The output file X is the input file Y".
    void SetInputFiles(std::vector<FileIdentity> inputs) { m_InputFiles = std::move(inputs); }

    // Frames written since construction; nothing clears it.
    mfxU32 m_nFramesWritten = 0;

protected:
    // Name checks and file creation of Init, with its failure lines.
    mfxStatus OpenFile(const std::wstring& name);
    void CloseOwnFile();
    // The output file `name` created or emptied, open for reading and writing; null
    // when it cannot be opened or is an input file, with its console line.
    FILE* CreateOutput(const std::wstring& name) const;

    FILE* m_fSource = nullptr;
    bool m_bInited = false;
    std::wstring m_sFileName;
    std::vector<FileIdentity> m_InputFiles;
};
