// A fixed ring of encode tasks for one pipeline. The pipeline takes a free task for
// each frame; when none is free it synchronises the oldest busy one, whose coded frame
// then leaves the pool as a media-library packet or through the task's file writer.
// Tasks become busy in ring order and leave it in the same order, so coded frames
// come out in submission order, as many frames late as there are tasks.
#pragma once

#include <cstddef>
#include <memory>

#include <mfx/mfxvideo++.h>

#include "msdk/qsv/sTask.h"

extern "C" {
struct AVCodecContext;
struct AVPacket;
}

class CSmplBitstreamWriter;

class CEncTaskPool {
public:
    // How long the oldest task is waited for: 1,500,000 ms (25 minutes).
    static constexpr mfxU32 kSyncWaitMs = 1500000;

    CEncTaskPool();
    virtual ~CEncTaskPool();
    CEncTaskPool(const CEncTaskPool&) = delete;
    CEncTaskPool& operator=(const CEncTaskPool&) = delete;

    // `nPoolSize` tasks with buffers of `nBufferSize` bytes. With a second writer the
    // tasks work in pairs: even ones write to `writer`, odd ones to `secondWriter`.
    virtual mfxStatus Init(MFXVideoSession* pmfxSession, CSmplBitstreamWriter* writer, mfxU32 nPoolSize,
                           mfxU32 nBufferSize, CSmplBitstreamWriter* secondWriter = nullptr);
    // A free task, or MFX_ERR_NOT_FOUND (no line) when every task is busy.
    virtual mfxStatus GetFreeTask(sTask** ppTask);
    // Waits for the oldest busy task and empties it. With `gotPacket` (and a packet)
    // its coded frame becomes `packet` and *gotPacket 1; otherwise it goes to the
    // task's writer, or is dropped without one. MFX_ERR_NOT_FOUND when nothing is busy;
    // a wait that runs out or fails leaves the task busy and returns its status.
    virtual mfxStatus SynchronizeFirstTask(AVCodecContext* codecContext, AVPacket* packet, int* gotPacket);
    // SynchronizeFirstTask waiting at most `waitMs` for the oldest task: 0 takes it only
    // when it has finished already (MFX_WRN_IN_EXECUTION otherwise, the task left busy).
    mfxStatus SynchronizeFirstTaskWithin(mfxU32 waitMs, AVCodecContext* codecContext, AVPacket* packet,
                                         int* gotPacket);
    // Releases every task.
    virtual void Close();
    // The first free task in ring order from the oldest one; the task count when none.
    virtual mfxU32 GetFreeTaskIndex();
    // With no task busy, lets the ring go on from task `index`: it is the next one handed
    // out, and the first synchronised once busy. For a caller that holds the free task
    // it was last given while the pool was emptied. MFX_ERR_UNDEFINED_BEHAVIOR (no line)
    // while a task is busy or for an index beyond the pool.
    mfxStatus RestartFrom(mfxU32 index);

protected:
    std::unique_ptr<sTask[]> m_pTasks;
    mfxU32 m_nTaskCount;
    mfxU32 m_nTaskBufferStart;  // the oldest task, the next to synchronise
    MFXVideoSession* m_pmfxSession;  // not owned
};
