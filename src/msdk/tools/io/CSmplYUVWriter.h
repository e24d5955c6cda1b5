// Writes the visible (cropped) part of Media SDK frame surfaces to raw files, one frame
// per call: into one file, or, in multi-view mode, into one file per view named
// "<name>_<view>.yuv". A frame is stored in its surface's own layout (WriteNextFrame)
// or, for NV12 and YV12 surfaces, as planar Y, U, V (WriteNextFrameI420). Files have
// no header; frames follow one another row by row.
//
// Crop offsets count pixels: the horizontal one is scaled by the bytes per pixel of
// the plane (2 for P010, 4 for the packed formats), NV12 chroma starts at the luma's
// byte offset and the chroma rows of 4:2:0 surfaces start at row CropY/2 (of the
// plane's pitch: Pitch/2 for the separate YV12 planes), as the raw-frame reader lays
// them out.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <mfx/mfxvideo.h>

class CSmplYUVWriter {
public:
    CSmplYUVWriter() = default;
    virtual ~CSmplYUVWriter();
    CSmplYUVWriter(const CSmplYUVWriter&) = delete;
    CSmplYUVWriter& operator=(const CSmplYUVWriter&) = delete;

    // Closes every file and releases the view array.
    virtual void Close();
    // Closes (through Close), then creates the output file, or one file per view in
    // multi-view mode ("wb": existing files are truncated). A multi-view writer takes
    // 1 to 1000 views.
    virtual mfxStatus Init(const wchar_t* strFileName, mfxU32 numViews);
    // When open, Init again with the kept name and view count: the output starts
    // afresh. When closed, nothing.
    virtual mfxStatus Reset();
    // Appends one frame in the surface's own layout (NV12, YV12 as Y, V, U, P010, and
    // 4-byte packed pixels: RGB4, RG10 and the code 100) to the file of its view.
    virtual mfxStatus WriteNextFrame(mfxFrameSurface1* pSurface);
    // Appends one frame of an NV12 or YV12 surface as planar Y, U, V.
    virtual mfxStatus WriteNextFrameI420(mfxFrameSurface1* pSurface);

    // Multi-view mode (one file per view), chosen before Init; Close keeps it.
    void SetMultiView(bool bMultiView = true) { m_bMultiView = bMultiView; }

protected:
    // The frame's file after the state and argument checks, each failure with its line.
    mfxStatus FrameFile(const char* function, const mfxFrameSurface1* pSurface, FILE*& file) const;

    FILE* m_fDest = nullptr;
    std::vector<FILE*> m_fDestMVC;  // one entry per view in multi-view mode; empty otherwise
    bool m_bInited = false;
    bool m_bMultiView = false;
    mfxU32 m_nFilesCreated = 0;
    std::wstring m_sFileName;
    mfxU32 m_nViewCount = 0;
};
