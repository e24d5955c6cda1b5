// Frame surfaces of a pipeline kept in pools and lists under one lock.
//
// Main and VPP surfaces each have a pool of free records and a list of records in
// use; output nodes have a free stack and two queues (output and delivered). The
// surfaces are allocated as arrays of records. Taking a record out of a free pool,
// appending it to a used list and moving nodes through the queues is the users'
// own code, done while holding m_Mutex; the sync operations move a record back to
// its free pool once neither the Media SDK nor a renderer holds it.
//
// Allocation, freeing and rebuilding take no lock: they belong to set-up and
// tear-down, when no other thread uses the object.
#pragma once

#include <mfx/mfxstructures.h>

#include <memory>
#include <vector>

#include "msdk/tools/os/VmMutex.h"

// One surface with its links; allocated in arrays, never one by one.
struct BufferedSurface {
    mfxFrameSurface1 frame;
    mfxU16 render_lock;  // non-zero while a renderer holds the surface
    BufferedSurface* prev;
    BufferedSurface* next;
};

struct OutputNode {
    OutputNode* next;
};

// A stack of free records, linked through next.
struct SurfacePool {
    BufferedSurface* m_pSurfaces = nullptr;
    VmMutex* m_pLock = nullptr;

    // The record goes on top (callers hold the lock).
    void Push(BufferedSurface* surface);
};

// Records in order of use, doubly linked.
struct SurfaceList {
    BufferedSurface* m_pSurfacesHead = nullptr;
    BufferedSurface* m_pSurfacesTail = nullptr;
    VmMutex* m_pLock = nullptr;

    // Unlinks the record, moving head or tail when it was at an end, and clears its
    // two links (callers hold the lock).
    void Remove(BufferedSurface* surface);
};

struct OutputQueue {
    OutputNode* m_pOutputHead = nullptr;
    OutputNode* m_pOutputTail = nullptr;
    mfxU32 m_OutputNumber = 0;
    VmMutex* m_pLock = nullptr;
};

class CBuffering {
public:
    CBuffering();
    // Frees whatever is still allocated.
    virtual ~CBuffering();
    CBuffering(const CBuffering&) = delete;
    CBuffering& operator=(const CBuffering&) = delete;

    // `count` zero-filled surface records linked into the free pool in array order,
    // and the output-node stack (as many nodes as the output count, which becomes
    // `count` unless AllocVppSurfaces set it). MFX_ERR_MEMORY_ALLOC for a count of 0
    // or a failed allocation (what was allocated stays for FreeSurfaces).
    mfxStatus AllocSurfaces(mfxU32 count);
    // `count` zero-filled VPP records linked into the free VPP pool; the output
    // count becomes `count`. A count of 0 leaves the pool empty.
    mfxStatus AllocVppSurfaces(mfxU32 count);
    // Under the lock, the free output-node stack becomes one new zero-filled node.
    // The nodes it replaces are kept and freed with the rest.
    void AllocOutputNode();
    // Frees both arrays and every output node; every pool, list and queue is empty
    // afterwards.
    void FreeSurfaces();

    // The free pool becomes the whole array in array order; the used list is left.
    void RebuildFreeSurfaces();
    void RebuildFreeVppSurfaces();

    // Moves the first used record that neither the Media SDK (Data.Locked) nor a
    // renderer holds back to the free pool; at most one per call.
    void SyncFrameSurfaces();
    void SyncVppFrameSurfaces();

protected:
    mfxU32 m_SurfacesNumber;
    mfxU32 m_OutputSurfacesNumber;

    std::unique_ptr<BufferedSurface[]> m_pSurfaces;
    std::unique_ptr<BufferedSurface[]> m_pVppSurfaces;

    VmMutex m_Mutex;

    SurfacePool m_FreeSurfacesPool;
    SurfacePool m_FreeVppSurfacesPool;
    SurfaceList m_UsedSurfacesPool;
    SurfaceList m_UsedVppSurfacesPool;

    OutputNode* m_pFreeOutputSurfaces;
    OutputQueue m_OutputSurfacesPool;
    OutputQueue m_DeliveredSurfacesPool;

private:
    static mfxStatus AllocArray(mfxU32 count, std::unique_ptr<BufferedSurface[]>& array);
    static void LinkFree(BufferedSurface* array, mfxU32 count, SurfacePool& pool);
    static void FreeOutputNodes(OutputNode*& head);
    void SyncList(SurfaceList& used, SurfacePool& free);
    // Keeps a chain of output nodes that is no longer reachable from the stack.
    void RetireOutputNodes(OutputNode* chain);

    // Output nodes replaced by AllocOutputNode or a repeated AllocSurfaces, and
    // surface arrays replaced by a repeated allocation: nothing links to them any
    // more, but they are freed only with the rest.
    OutputNode* m_pRetiredOutputNodes;
    std::vector<std::unique_ptr<BufferedSurface[]>> m_RetiredArrays;
};
