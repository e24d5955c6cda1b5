#include "msdk/tools/buffering/CBuffering.h"

#include <atomic>
#include <new>

#include "msdk/tools/os/VmAutoLock.h"

void SurfacePool::Push(BufferedSurface* surface) {
    surface->next = m_pSurfaces;
    m_pSurfaces = surface;
}

void SurfaceList::Remove(BufferedSurface* surface) {
    if (surface->prev) surface->prev->next = surface->next;
    else m_pSurfacesHead = surface->next;
    if (surface->next) surface->next->prev = surface->prev;
    else m_pSurfacesTail = surface->prev;
    surface->prev = nullptr;
    surface->next = nullptr;
}

CBuffering::CBuffering()
    : m_SurfacesNumber(0),
      m_OutputSurfacesNumber(0),
      m_pFreeOutputSurfaces(nullptr),
      m_pRetiredOutputNodes(nullptr) {
    m_FreeSurfacesPool.m_pLock = &m_Mutex;
    m_FreeVppSurfacesPool.m_pLock = &m_Mutex;
    m_UsedSurfacesPool.m_pLock = &m_Mutex;
    m_UsedVppSurfacesPool.m_pLock = &m_Mutex;
    m_OutputSurfacesPool.m_pLock = &m_Mutex;
    m_DeliveredSurfacesPool.m_pLock = &m_Mutex;
}

CBuffering::~CBuffering() { FreeSurfaces(); }

mfxStatus CBuffering::AllocArray(mfxU32 count, std::unique_ptr<BufferedSurface[]>& array) {
    array.reset(new (std::nothrow) BufferedSurface[count]());
    return array ? MFX_ERR_NONE : MFX_ERR_MEMORY_ALLOC;
}

void CBuffering::LinkFree(BufferedSurface* array, mfxU32 count, SurfacePool& pool) {
    pool.m_pSurfaces = nullptr;
    if (array == nullptr || count == 0) return;
    pool.m_pSurfaces = &array[0];
    array[0].prev = nullptr;
    for (mfxU32 i = 0; i < count; ++i) {
        array[i].next = i + 1 < count ? &array[i + 1] : nullptr;
        if (i > 0) array[i].prev = &array[i - 1];
    }
}

void CBuffering::RetireOutputNodes(OutputNode* chain) {
    if (chain == nullptr) return;
    OutputNode* last = chain;
    while (last->next) last = last->next;
    last->next = m_pRetiredOutputNodes;
    m_pRetiredOutputNodes = chain;
}

mfxStatus CBuffering::AllocSurfaces(mfxU32 count) {
    if (count == 0) return MFX_ERR_MEMORY_ALLOC;
    if (m_OutputSurfacesNumber == 0) m_OutputSurfacesNumber = count;
    m_SurfacesNumber = count;

    if (m_pSurfaces) m_RetiredArrays.push_back(std::move(m_pSurfaces));
    if (AllocArray(count, m_pSurfaces) != MFX_ERR_NONE) return MFX_ERR_MEMORY_ALLOC;

    RetireOutputNodes(m_pFreeOutputSurfaces);
    m_pFreeOutputSurfaces = new (std::nothrow) OutputNode();
    if (m_pFreeOutputSurfaces == nullptr) return MFX_ERR_MEMORY_ALLOC;
    OutputNode* last = m_pFreeOutputSurfaces;
    for (mfxU32 i = 1; i < m_OutputSurfacesNumber; ++i) {
        last->next = new (std::nothrow) OutputNode();
        if (last->next == nullptr) return MFX_ERR_MEMORY_ALLOC;
        last = last->next;
    }

    LinkFree(m_pSurfaces.get(), m_SurfacesNumber, m_FreeSurfacesPool);
    return MFX_ERR_NONE;
}

mfxStatus CBuffering::AllocVppSurfaces(mfxU32 count) {
    m_OutputSurfacesNumber = count;
    if (m_pVppSurfaces) m_RetiredArrays.push_back(std::move(m_pVppSurfaces));
    m_FreeVppSurfacesPool.m_pSurfaces = nullptr;
    if (count == 0) return MFX_ERR_NONE;
    if (AllocArray(count, m_pVppSurfaces) != MFX_ERR_NONE) return MFX_ERR_MEMORY_ALLOC;
    LinkFree(m_pVppSurfaces.get(), count, m_FreeVppSurfacesPool);
    return MFX_ERR_NONE;
}

void CBuffering::AllocOutputNode() {
    VmAutoLock lock(m_Mutex);
    RetireOutputNodes(m_pFreeOutputSurfaces);
    m_pFreeOutputSurfaces = new (std::nothrow) OutputNode();
}

void CBuffering::FreeOutputNodes(OutputNode*& head) {
    while (head) {
        OutputNode* next = head->next;
        delete head;
        head = next;
    }
}

void CBuffering::FreeSurfaces() {
    m_pSurfaces.reset();
    m_pVppSurfaces.reset();
    m_RetiredArrays.clear();

    m_FreeSurfacesPool.m_pSurfaces = nullptr;
    m_FreeVppSurfacesPool.m_pSurfaces = nullptr;
    m_UsedSurfacesPool.m_pSurfacesHead = m_UsedSurfacesPool.m_pSurfacesTail = nullptr;
    m_UsedVppSurfacesPool.m_pSurfacesHead = m_UsedVppSurfacesPool.m_pSurfacesTail = nullptr;

    FreeOutputNodes(m_pFreeOutputSurfaces);
    FreeOutputNodes(m_pRetiredOutputNodes);
    for (OutputQueue* queue : {&m_OutputSurfacesPool, &m_DeliveredSurfacesPool}) {
        FreeOutputNodes(queue->m_pOutputHead);
        queue->m_pOutputTail = nullptr;
        queue->m_OutputNumber = 0;
    }
}

void CBuffering::RebuildFreeSurfaces() { LinkFree(m_pSurfaces.get(), m_SurfacesNumber, m_FreeSurfacesPool); }

void CBuffering::RebuildFreeVppSurfaces() {
    LinkFree(m_pVppSurfaces.get(), m_OutputSurfacesNumber, m_FreeVppSurfacesPool);
}

void CBuffering::SyncList(SurfaceList& used, SurfacePool& free) {
    VmAutoLock lock(m_Mutex);
    for (BufferedSurface* s = used.m_pSurfacesHead; s; s = s->next) {
        // The Media SDK runtime changes Locked on its own threads.
        mfxU16 locked = std::atomic_ref<mfxU16>(s->frame.Data.Locked).load(std::memory_order_acquire);
        if (locked == 0 && s->render_lock == 0) {
            used.Remove(s);
            free.Push(s);
            return;
        }
    }
}

void CBuffering::SyncFrameSurfaces() { SyncList(m_UsedSurfacesPool, m_FreeSurfacesPool); }

void CBuffering::SyncVppFrameSurfaces() { SyncList(m_UsedVppSurfacesPool, m_FreeVppSurfacesPool); }
