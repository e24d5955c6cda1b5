/*
 * Creates Direct3D 9 surfaces through the DXVA2 decoder or processor service and gives access to
 * their pixels. Init supplies the device manager, and AllocImpl opens the service a request needs
 * on first use and keeps it for later ones. The ids it returns are cast straight back to records
 * by the lock, unlock and handle calls, so an id must not be used after ReleaseResponse. Surfaces
 * and records end with their response, while the id arrays stay in m_AllocatedMidArrays until the
 * destructor.
 */
#include "msdk/common/D3DFrameAllocator.h"

#include <new>

#include "msdk/common/MsdkStatus.h"
#include "platform/Console.h"

namespace {

// Frees the first `count` records of `mids`, then the array itself.
void FreeSurfaceArray(mfxMemId* mids, int count) {
    if (mids == nullptr) return;
    // Entries not filled yet are null, and deleting null does nothing, so a partly built array can
    // be passed with its full count. Surfaces are not released here, so the records must not hold
    // one.
    for (int i = 0; i < count; ++i) {
        delete static_cast<D3D9FrameRecord*>(mids[i]);
        mids[i] = nullptr;
    }
    delete[] mids;
}

// FourCC codes and D3DFMT values can share a switch because Direct3D 9 uses the FourCC number
// itself as the format. Each format accepted here needs a case in LockFrame, or a lock would
// succeed without setting pointers.
bool IsLockableFormat(D3DFORMAT format) {
    switch (format) {
    case MFX_FOURCC_NV12:
    case MFX_FOURCC_YV12:
    case MFX_FOURCC_YUY2:
    case D3DFMT_R8G8B8:
    case D3DFMT_A8R8G8B8:
    case D3DFMT_A2R10G10B10:
    case D3DFMT_A16B16G16R16:
    case D3DFMT_P8:
    case MFX_FOURCC_P010:
    case MFX_FOURCC_IMC3:
    case MFX_FOURCC_AYUV: return true;
    default: return false;
    }
}

}  // namespace

D3DFrameAllocator::~D3DFrameAllocator() {
    Close();
    // Freed last, since ReleaseResponse reads and clears entries of these arrays.
    for (mfxMemId* mids : m_AllocatedMidArrays) delete[] mids;
    m_AllocatedMidArrays.clear();
}

// NV16 and P210 can be allocated, but LockFrame refuses them because IsLockableFormat does not
// list them.
D3DFORMAT D3DFrameAllocator::FourCCToD3DFormat(mfxU32 fourcc) {
    switch (fourcc) {
    case MFX_FOURCC_NV12:
    case MFX_FOURCC_YV12:
    case MFX_FOURCC_YUY2:
    case MFX_FOURCC_NV16:
    case MFX_FOURCC_IMC3:
    case MFX_FOURCC_P010:
    case MFX_FOURCC_P210: return fourcc;
    case MFX_FOURCC_P8: return D3DFMT_P8;
    case MFX_FOURCC_RGB3: return D3DFMT_R8G8B8;
    case MFX_FOURCC_RGB4: return D3DFMT_A8R8G8B8;
    case MFX_FOURCC_A2RGB10: return D3DFMT_A2R10G10B10;
    case MFX_FOURCC_ARGB16:
    case MFX_FOURCC_ABGR16: return D3DFMT_A16B16G16R16;
    default: return D3DFMT_UNKNOWN;
    }
}

// Nulling the handles makes a repeated call harmless and tells AllocImpl to open the service
// again.
void D3DFrameAllocator::CloseHandles() {
    if (m_pDevManager && m_hDecDevice != nullptr) m_pDevManager->CloseDeviceHandle(m_hDecDevice);
    if (m_pDevManager && m_hProcDevice != nullptr) m_pDevManager->CloseDeviceHandle(m_hProcDevice);
    m_hDecDevice = nullptr;
    m_hProcDevice = nullptr;
}

mfxStatus D3DFrameAllocator::Init(mfxAllocatorParams* pParams) {
    auto* params = dynamic_cast<D3DAllocatorParams*>(pParams);
    if (params == nullptr) return MFX_ERR_NOT_INITIALIZED;
    // Calling Init again with the same manager keeps the open handles and services. A null manager
    // is accepted here, and AllocImpl then reports MFX_ERR_NOT_INITIALIZED.
    if (params->pD3D9DeviceManager != m_pDevManager.p) {
        // Handles and services of the old manager do not serve the new one.
        CloseHandles();
        m_pDecService = nullptr;
        m_pProcService = nullptr;
        m_pDevManager = ComPtr<IDirect3DDeviceManager9>(params->pD3D9DeviceManager);
    }
    m_usage = params->usageFlags;
    return MFX_ERR_NONE;
}

mfxStatus D3DFrameAllocator::Close() {
    // Read before CloseHandles, which clears both handles. The manager is dropped only if a handle
    // was open; otherwise the allocator keeps it.
    const bool handleOpen = m_hDecDevice != nullptr || m_hProcDevice != nullptr;
    CloseHandles();
    if (handleOpen) m_pDevManager = nullptr;
    return BaseFrameAllocator::Close();
}

mfxStatus D3DFrameAllocator::CheckRequestType(mfxFrameAllocRequest* request) {
    return CheckVideoMemoryRequestType(request);
}

// `handle` is written only when both steps succeed. After a failure it stays null, so the next
// request tries again, and the device handle opened meanwhile is closed.
mfxStatus D3DFrameAllocator::OpenService(HANDLE& handle, REFIID riid, void** service) {
    HANDLE opened = nullptr;
    if (FAILED(m_pDevManager->OpenDeviceHandle(&opened))) return MFX_ERR_MEMORY_ALLOC;
    if (FAILED(m_pDevManager->GetVideoService(opened, riid, service)) || *service == nullptr) {
        m_pDevManager->CloseDeviceHandle(opened);
        return MFX_ERR_MEMORY_ALLOC;
    }
    handle = opened;
    return MFX_ERR_NONE;
}

mfxStatus D3DFrameAllocator::AllocImpl(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) {
    MSDK_RETURN_ON_NULL("D3DFrameAllocator::AllocImpl", request, "request", MFX_ERR_NULL_PTR);
    // Zero has to be stopped here: the internal path below passes count - 1 as an unsigned number,
    // which would wrap to a huge value.
    if (request->NumFrameSuggested == 0) return MFX_ERR_UNKNOWN;
    if (response == nullptr) return MFX_ERR_NULL_PTR;

    const D3DFORMAT format = FourCCToD3DFormat(request->Info.FourCC);
    if (format == D3DFMT_UNKNOWN) {
        platform::ConsolePrintf(L"D3D Allocator: invalid fourcc is provided (%#X), exitting\n",
                                request->Info.FourCC);
        return MFX_ERR_UNSUPPORTED;
    }
    // OpenService uses the manager without a check of its own.
    if (!m_pDevManager) return MFX_ERR_NOT_INITIALIZED;

    IDirectXVideoAccelerationService* service = nullptr;
    DWORD target = 0;
    // A request with both target bits set is served as a decoder target, because this test comes
    // first.
    if (request->Type & MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET) {
        target = DXVA2_VideoDecoderRenderTarget;
        // A non-null handle means the service was already fetched, so later requests of this kind
        // reuse it.
        if (m_hDecDevice == nullptr) {
            mfxStatus sts = OpenService(m_hDecDevice, IID_IDirectXVideoDecoderService, m_pDecService.AsOut());
            if (sts != MFX_ERR_NONE) return sts;
        }
        service = m_pDecService;
    } else if (request->Type & MFX_MEMTYPE_VIDEO_MEMORY_PROCESSOR_TARGET) {
        target = DXVA2_VideoProcessorRenderTarget;
        if (m_hProcDevice == nullptr) {
            mfxStatus sts = OpenService(m_hProcDevice, IID_IDirectXVideoProcessorService, m_pProcService.AsOut());
            if (sts != MFX_ERR_NONE) return sts;
        }
        service = m_pProcService;
    } else {
        return MFX_ERR_UNSUPPORTED;
    }

    const mfxU16 count = request->NumFrameSuggested;
    // The trailing parentheses set the entries to null, which FreeSurfaceArray relies on if a
    // record cannot be allocated halfway.
    auto* mids = new (std::nothrow) mfxMemId[count]();
    if (mids == nullptr) return MFX_ERR_MEMORY_ALLOC;
    for (mfxU16 i = 0; i < count; ++i) {
        mids[i] = new (std::nothrow) D3D9FrameRecord{};
        if (mids[i] == nullptr) {
            FreeSurfaceArray(mids, count);
            return MFX_ERR_MEMORY_ALLOC;
        }
    }
    // Filled in before any surface exists because ReleaseResponse, used for cleanup below, works
    // from the response.
    response->mids = mids;
    response->NumFrameActual = count;

    const UINT width = request->Info.Width;
    const UINT height = request->Info.Height;
    // External frames are created one per call, each with its own shared handle; other frames come
    // from a single call for the whole group.
    if (request->Type & MFX_MEMTYPE_EXTERNAL_FRAME) {
        for (mfxU16 i = 0; i < count; ++i) {
            auto* record = static_cast<D3D9FrameRecord*>(mids[i]);
            if (FAILED(service->CreateSurface(width, height, 0, format, D3DPOOL_DEFAULT, m_usage, target,
                                              &record->pSurface, &record->hShared))) {
                // If the third of four surfaces fails, this releases the two made and deletes all
                // four records. The array is then deleted separately, as it is not yet in
                // m_AllocatedMidArrays.
                ReleaseResponse(response);
                delete[] mids;
                response->mids = nullptr;
                response->NumFrameActual = 0;
                return MFX_ERR_MEMORY_ALLOC;
            }
        }
    } else {
        auto* surfaces = new (std::nothrow) IDirect3DSurface9*[count]();
        // CreateSurface takes the number of surfaces beyond the first, so 5 frames are requested
        // as 4.
        if (surfaces == nullptr ||
            FAILED(service->CreateSurface(width, height, count - 1, format, D3DPOOL_DEFAULT, m_usage, target, surfaces,
                                          nullptr))) {
            // No record holds a surface at this point, so freeing the records and the array is
            // enough.
            FreeSurfaceArray(mids, count);
            response->mids = nullptr;
            response->NumFrameActual = 0;
            delete[] surfaces;
            return MFX_ERR_MEMORY_ALLOC;
        }
        // The references pass to the records; the temporary array is then freed without releasing
        // any surface.
        for (mfxU16 i = 0; i < count; ++i) static_cast<D3D9FrameRecord*>(mids[i])->pSurface = surfaces[i];
        delete[] surfaces;
    }

    // From here on the array belongs to the allocator, and the response only points to it.
    m_AllocatedMidArrays.push_back(mids);
    return MFX_ERR_NONE;
}

mfxStatus D3DFrameAllocator::LockFrame(mfxMemId mid, mfxFrameData* ptr) {
    if (ptr == nullptr || mid == nullptr) return MFX_ERR_NULL_PTR;
    IDirect3DSurface9* surface = static_cast<D3D9FrameRecord*>(mid)->pSurface;
    if (surface == nullptr) return MFX_ERR_INVALID_HANDLE;

    D3DSURFACE_DESC desc{};
    // The record does not store format or height, so both are read from the surface.
    if (FAILED(surface->GetDesc(&desc))) return MFX_ERR_LOCK_MEMORY;
    if (!IsLockableFormat(desc.Format)) return MFX_ERR_LOCK_MEMORY;
    D3DLOCKED_RECT locked{};
    // The null rectangle locks the whole surface. D3DLOCK_NOSYSLOCK keeps the lock from holding a
    // system-wide critical section for its duration.
    if (FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_NOSYSLOCK))) return MFX_ERR_LOCK_MEMORY;

    auto* p = static_cast<mfxU8*>(locked.pBits);
    const auto pitch = static_cast<mfxU32>(locked.Pitch);
    // The chroma offset uses the surface's height and the driver's pitch, which may exceed the
    // requested width: 1920 pixels with a pitch of 2048 and 1080 rows give 2211840, not 2073600.
    const mfxU32 plane = pitch * desc.Height;
    switch (desc.Format) {
    case MFX_FOURCC_NV12:
        ptr->Y = p;
        ptr->U = p + plane;
        ptr->V = ptr->U + 1;
        ptr->Pitch = static_cast<mfxU16>(pitch);
        break;
    case MFX_FOURCC_P010:
        ptr->Y = p;
        ptr->U = p + plane;
        ptr->V = ptr->U + 2;
        ptr->Pitch = static_cast<mfxU16>(pitch);
        break;
    case MFX_FOURCC_YV12:
        ptr->Y = p;
        // YV12 stores V before U, each a quarter of the luma plane: with a plane of 400000 bytes,
        // V starts at 400000 and U at 500000.
        ptr->V = p + plane;
        ptr->U = ptr->V + plane / 4;
        ptr->Pitch = static_cast<mfxU16>(pitch);
        break;
    case MFX_FOURCC_IMC3:
        ptr->Y = p;
        ptr->U = p + 2 * plane;
        ptr->V = p + plane;
        ptr->Pitch = static_cast<mfxU16>(pitch);
        break;
    case MFX_FOURCC_YUY2:
        ptr->Y = p;
        ptr->U = p + 1;
        ptr->V = p + 3;
        ptr->Pitch = static_cast<mfxU16>(pitch);
        break;
    case D3DFMT_R8G8B8:
        ptr->B = p;
        ptr->G = p + 1;
        ptr->R = p + 2;
        ptr->Pitch = static_cast<mfxU16>(pitch);
        break;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_A2R10G10B10:
    case MFX_FOURCC_AYUV:
        ptr->B = p;
        ptr->G = p + 1;
        ptr->R = p + 2;
        ptr->A = p + 3;
        ptr->Pitch = static_cast<mfxU16>(pitch);
        break;
    case D3DFMT_A16B16G16R16:
        // Each channel takes two bytes, hence the steps of 2. The pitch is stored in two halves so
        // that values above 65535 survive.
        ptr->B = p;
        ptr->G = p + 2;
        ptr->R = p + 4;
        ptr->A = p + 6;
        ptr->PitchLow = static_cast<mfxU16>(pitch & 0xFFFF);
        ptr->PitchHigh = static_cast<mfxU16>(pitch >> 16);
        break;
    case D3DFMT_P8:
        ptr->Y = p;
        ptr->U = nullptr;
        ptr->V = nullptr;
        ptr->Pitch = static_cast<mfxU16>(pitch);
        break;
    default: break;
    }
    return MFX_ERR_NONE;
}

mfxStatus D3DFrameAllocator::UnlockFrame(mfxMemId mid, mfxFrameData* ptr) {
    if (mid == nullptr) return MFX_ERR_NULL_PTR;
    IDirect3DSurface9* surface = static_cast<D3D9FrameRecord*>(mid)->pSurface;
    if (surface == nullptr) return MFX_ERR_INVALID_HANDLE;
    // The pointers handed out by LockFrame end with this call, so they are cleared when the caller
    // passes the frame data. Passing null only unlocks.
    surface->UnlockRect();
    if (ptr != nullptr) {
        ptr->Pitch = 0;
        ptr->Y = nullptr;
        ptr->U = nullptr;
        ptr->V = nullptr;
    }
    return MFX_ERR_NONE;
}

mfxStatus D3DFrameAllocator::GetFrameHDL(mfxMemId mid, mfxHDL* handle) {
    if (mid == nullptr || handle == nullptr) return MFX_ERR_NULL_PTR;
    *handle = static_cast<D3D9FrameRecord*>(mid)->pSurface;
    return MFX_ERR_NONE;
}

// Entries are nulled as their records go, so a second call on the same response finds nothing to
// free. The id array itself is left in place because the destructor deletes it.
mfxStatus D3DFrameAllocator::ReleaseResponse(mfxFrameAllocResponse* response) {
    if (response == nullptr) return MFX_ERR_NULL_PTR;
    if (response->mids == nullptr || response->NumFrameActual == 0) return MFX_ERR_NONE;
    for (mfxU16 i = 0; i < response->NumFrameActual; ++i) {
        auto* record = static_cast<D3D9FrameRecord*>(response->mids[i]);
        if (record == nullptr) continue;
        if (record->pSurface) record->pSurface->Release();
        delete record;
        response->mids[i] = nullptr;
    }
    return MFX_ERR_NONE;
}
