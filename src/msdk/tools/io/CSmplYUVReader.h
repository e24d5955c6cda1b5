// Reads raw video frames from files into Media SDK frame surfaces, one frame per call
// and one file per view (the surface's view identifier picks the file). Rows are
// copied as they stand, but for planar 4:2:0 files with separate U and V planes
// ("YV12", U before V), whose chroma is interleaved into an NV12 surface.
//
// Files hold frames without header or padding, rows of the surface's crop size (its
// full size when a crop value is 0). A file goes only into a surface of the same row
// layout: NV12 into NV12, P010 into P010, YV12 into NV12 or YV12, YUY2 into YUY2, and
// RGB4 or BGR4 into RGB4 or BGR4; other pairs, and a packed surface whose pitch is
// shorter than the file's row, are refused with MFX_ERR_UNSUPPORTED.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <mfx/mfxvideo.h>

#include "msdk/tools/io/FileIdentity.h"

class CSmplYUVReader {
public:
    CSmplYUVReader() = default;
    virtual ~CSmplYUVReader();
    CSmplYUVReader(const CSmplYUVReader&) = delete;
    CSmplYUVReader& operator=(const CSmplYUVReader&) = delete;

    // Closes every file; the reader can be opened again.
    virtual void Close();
    // Closes (through Close), then opens every file of the list ("rb"), in order;
    // `fourCC` is the format of the data in them.
    virtual mfxStatus Init(std::vector<std::wstring> inputFiles, mfxU32 fourCC);
    // The next frame of the surface's view. MFX_ERR_MORE_DATA when its file ended
    // before the frame was complete (the rows read so far stay in the surface).
    virtual mfxStatus LoadNextFrame(mfxFrameSurface1* pSurface);
    // Every file back to its start.
    virtual void Reset();

    // The format of the data in the files (YV12 until a successful Init).
    mfxU32 FileFourCC() const { return m_nFileFourCC; }
    // The files open, each with the name it was given by, in the order of the list
    // (those opened so far after a failed Init); none when closed.
    const std::vector<FileIdentity>& Files() const { return m_Files; }

protected:
    mfxU32 m_nFileFourCC = MFX_FOURCC_YV12;
    std::vector<FILE*> m_fInputs;  // index = view identifier
    bool m_bInited = false;
    std::vector<FileIdentity> m_Files;

private:
    // A block of at least `bytes` bytes, kept for the next frames; null when memory is short.
    mfxU8* Scratch(size_t bytes);
    // `rows` rows of `rowBytes` bytes, row i to base + i * pitch (in 64 bits), in one read.
    // False when the file ended first (what was read stays in place, as row by row).
    bool ReadRows(FILE* file, mfxU8* base, size_t pitch, mfxU32 rows, size_t rowBytes);
    // The U plane, then the V plane of a planar file (h2 rows of w2 bytes each), in one
    // read, interleaved into NV12 chroma rows; MFX_ERR_MORE_DATA when the file ended
    // first (the whole rows read are in place).
    mfxStatus ReadPlanarChroma(FILE* file, mfxU8* chroma, size_t pitch, mfxU32 w2, mfxU32 h2);

    std::vector<std::unique_ptr<char[]>> m_buffers;  // the files' stdio buffers, freed after them
    std::unique_ptr<mfxU8[]> m_scratch;
    size_t m_scratchBytes = 0;
};
