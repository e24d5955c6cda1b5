// One encode task of the task pool: a coded-frame buffer, the sync point of the frame
// submitted into it (null while the task is free), the sync points of VPP operations
// it depends on, and the file writer of its coded frames (none on the library path).
#pragma once

#include <cstddef>
#include <vector>

#include <mfx/mfxvideo.h>

class CSmplBitstreamWriter;

struct sTask {
    sTask();
    // Frees the buffer.
    ~sTask();
    sTask(const sTask&) = delete;
    sTask& operator=(const sTask&) = delete;

    // Closes the task, then gives it a buffer of `nBufferSize` bytes and `writer`.
    mfxStatus Init(mfxU32 nBufferSize, CSmplBitstreamWriter* writer);
    // Free and empty; the buffer and the writer stay. Always 0.
    mfxStatus Reset();
    // Frees the buffer and empties the task. Always 0.
    mfxStatus Close();
    // The coded frame through the writer (progress line on); 0 without a writer.
    mfxStatus WriteBitstream();

    mfxBitstream bitstream;
    mfxSyncPoint encodeSyncPoint;
    std::vector<mfxSyncPoint> dependentSyncPoints;
    CSmplBitstreamWriter* writer;  // not owned
};
