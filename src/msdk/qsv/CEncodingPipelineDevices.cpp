// The pipeline's hardware device, frame allocator and surfaces. The memory type
// decides: Direct3D 11 textures on a CD3D11Device, Direct3D 9 surfaces on a
// CD3D9Device, or system memory without a device. A session whose implementation runs
// through VA-API (Linux) takes a VA display instead: both Direct3D memory types become
// VA surfaces on a CVAAPIDevice, and system memory keeps its allocator but the session
// still gets the display, without which that runtime encodes nothing.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "msdk/common/CD3D11Device.h"
#include "msdk/common/CD3D9Device.h"
#include "msdk/common/D3D11AllocatorParams.h"
#include "msdk/common/D3D11FrameAllocator.h"
#include "msdk/common/D3DAllocatorParams.h"
#include "msdk/common/D3DFrameAllocator.h"
#include "msdk/common/MsdkStatus.h"
#include "msdk/common/SysMemFrameAllocator.h"
#include "msdk/common/CVAAPIDevice.h"
#include "msdk/common/VAAPIAllocatorParams.h"
#include "msdk/common/VAAPIFrameAllocator.h"
#include "msdk/qsv/CEncodingPipeline.h"
#include "msdk/qsv/ParamUtils.h"

namespace {

// Prepares what the encoder and the optional VPP work on, and takes it down again.
// CreateAllocatorFor makes the device where one is needed, gives its handle to the sessions and
// then sets up the matching allocator. AllocFrames needs that allocator and a first encoder: it
// sizes the frame requests, and SetUpSurfaces turns the allocator's responses into surface arrays.
// m_bVideoMemSurfaces, set along with the allocator, decides whether a surface carries a memory id
// or locked plane pointers. For teardown, DeleteFrames comes before DeleteAllocator, because it
// returns the frames through the allocator.
constexpr const char* kCreateHWDevice = "CEncodingPipeline::CreateHWDevice";
constexpr const char* kCreateAllocator = "CEncodingPipeline::CreateAllocator";
constexpr const char* kAllocFrames = "CEncodingPipeline::AllocFrames";
constexpr const char* kResetDevice = "CEncodingPipeline::ResetDevice";

// The implementation of a session, 0 when it cannot be asked.
mfxIMPL ImplementationOf(MFXVideoSession* session) {
    // The start value is the answer for a null session. ViaVaapi then says false, so the Direct3D
    // or plain system-memory path is taken.
    mfxIMPL implementation = 0;
    if (session != nullptr) session->QueryIMPL(&implementation);
    return implementation;
}

// The mask keeps the bits that name the access path and drops the implementation kind below them.
// For example, 0x0402 (hardware through VA-API) gives 0x0400 and matches, while 0x0302 (hardware
// through Direct3D 11) gives 0x0300 and does not.
bool ViaVaapi(mfxIMPL implementation) { return (implementation & 0x0F00) == MFX_IMPL_VIA_VAAPI; }

}  // namespace

// Replaces any earlier device in m_hwdev. The first session must already exist, since it is
// dereferenced for the adapter number. In plain system memory CreateAllocatorFor does not call
// this, so the last branch stands for Direct3D 9 alone.
mfxStatus CEncodingPipeline::CreateHWDevice() {
    // VA-API is tested before the memory type, because under it either Direct3D setting must still
    // lead to a VA device.
    if (ViaVaapi(ImplementationOf(GetFirstSession())))
        m_hwdev.reset(new (std::nothrow) CVAAPIDevice());
    else if (m_MemoryType == MEMORY_D3D11)
        m_hwdev.reset(new (std::nothrow) CD3D11Device());
    else
        m_hwdev.reset(new (std::nothrow) CD3D9Device());
    MSDK_RETURN_ON_NULL(kCreateHWDevice, m_hwdev, "m_hwdev", MFX_ERR_MEMORY_ALLOC);

    const mfxU32 adapter = GetAdapterNumber(*GetFirstSession());
    const mfxStatus sts = m_hwdev->Init(nullptr, 0, adapter);
    MSDK_RETURN_ON_FAILURE(kCreateHWDevice, sts, "m_hwdev->Init");
    return MFX_ERR_NONE;
}

mfxStatus CEncodingPipeline::ResetDevice() {
    // System memory answers success without touching m_hwdev, even where a VA display device
    // exists.
    if (m_MemoryType != MEMORY_D3D9 && m_MemoryType != MEMORY_D3D11) return MFX_ERR_NONE;
    // Before CreateAllocator made the device, or after DeleteAllocator, there is none.
    MSDK_RETURN_ON_NULL(kResetDevice, m_hwdev, "m_hwdev", MFX_ERR_NOT_INITIALIZED);
    return m_hwdev->Reset();
}

mfxStatus CEncodingPipeline::CreateAllocator() {
    return CreateAllocatorFor({&m_mfxSession}, kCreateAllocator, "m_mfxSession");
}

// The first session's implementation decides for the whole list. The names passed in serve the
// error lines, so callers with other sessions are told apart there. Nothing is undone on failure:
// what was made so far stays in the members until it is replaced or DeleteAllocator runs.
mfxStatus CEncodingPipeline::CreateAllocatorFor(const std::vector<MFXVideoSession*>& sessions, const char* function,
                                                const char* sessionName) {
    const std::string setHandle = std::string(sessionName) + ".SetHandle";
    const std::string setAllocator = std::string(sessionName) + ".SetFrameAllocator";
    mfxStatus sts = MFX_ERR_NONE;
    const mfxIMPL implementation = ImplementationOf(sessions.empty() ? nullptr : sessions.front());
    const bool vaapi = ViaVaapi(implementation);
    // Makes the device and hands its handle of `type` to every session (a software
    // implementation takes none).
    mfxHDL hdl = nullptr;
    // The return macros in here leave just the lambda, so its callers check the status again. The
    // handle stays in hdl, where the allocator parameters below pick it up.
    auto setUpDevice = [&](mfxHandleType type) {
        mfxStatus status = CreateHWDevice();
        MSDK_RETURN_ON_FAILURE(function, status, "CreateHWDevice");
        status = m_hwdev->GetHandle(type, &hdl);
        MSDK_RETURN_ON_FAILURE(function, status, "m_hwdev->GetHandle");
        if (implementation != MFX_IMPL_SOFTWARE) {
            for (MFXVideoSession* session : sessions) {
                status = session->SetHandle(type, hdl);
                MSDK_RETURN_ON_FAILURE(function, status, setHandle.c_str());
            }
        }
        return MFX_ERR_NONE;
    };

    if (m_MemoryType == MEMORY_D3D9 || m_MemoryType == MEMORY_D3D11) {
        // The type asked for here fixes what hdl points to, and the branches below must keep to
        // the same choice.
        const mfxHandleType type = vaapi                           ? MFX_HANDLE_VA_DISPLAY
                                   : m_MemoryType == MEMORY_D3D11 ? MFX_HANDLE_D3D11_DEVICE
                                                                   : MFX_HANDLE_D3D9_DEVICE_MANAGER;
        sts = setUpDevice(type);
        if (sts < MFX_ERR_NONE) return sts;

        if (vaapi)
            m_pMFXAllocator.reset(new (std::nothrow) VAAPIFrameAllocator());
        else if (m_MemoryType == MEMORY_D3D11)
            m_pMFXAllocator.reset(new (std::nothrow) D3D11FrameAllocator());
        else
            m_pMFXAllocator.reset(new (std::nothrow) D3DFrameAllocator());
        MSDK_RETURN_ON_NULL(function, m_pMFXAllocator, "m_pMFXAllocator", MFX_ERR_MEMORY_ALLOC);

        if (vaapi) {
            auto* params = new (std::nothrow) VAAPIAllocatorParams();
            // A failed allocation is not answered here: the null pointer reaches the shared check
            // after the three branches.
            if (params != nullptr) params->m_dpy = hdl;
            m_pAllocatorParams.reset(params);
        } else if (m_MemoryType == MEMORY_D3D11) {
            auto* params = new (std::nothrow) D3D11AllocatorParams();
            if (params != nullptr) {
                // hdl is an untyped pointer, so the compiler cannot check this cast. It holds
                // because this branch is entered under the same condition that asked for
                // MFX_HANDLE_D3D11_DEVICE.
                params->pD3D11Device = static_cast<ID3D11Device*>(hdl);
                params->bSingleTexture = false;
                params->textureMiscFlags = 0;
            }
            m_pAllocatorParams.reset(params);
        } else {
            auto* params = new (std::nothrow) D3DAllocatorParams();
            if (params != nullptr) {
                params->pD3D9DeviceManager = static_cast<IDirect3DDeviceManager9*>(hdl);
                params->usageFlags = 0;
            }
            m_pAllocatorParams.reset(params);
        }
        MSDK_RETURN_ON_NULL(function, m_pAllocatorParams, "pd3dAllocParams", MFX_ERR_MEMORY_ALLOC);

        // The runtime reaches the surfaces through the same table.
        for (MFXVideoSession* session : sessions) {
            // The sessions get a bare pointer while m_pMFXAllocator keeps ownership.
            sts = session->SetFrameAllocator(m_pMFXAllocator.get());
            MSDK_RETURN_ON_FAILURE(function, sts, setAllocator.c_str());
        }
        m_bVideoMemSurfaces = true;
    } else {
        // A pipeline initialised again in system memory after an attempt in video memory
        // (the front end's second attempt on a VA-API runtime) has surfaces with planes.
        m_bVideoMemSurfaces = false;
        if (vaapi) {
            sts = setUpDevice(MFX_HANDLE_VA_DISPLAY);
            if (sts < MFX_ERR_NONE) return sts;
        }
        // The sessions are not told of this allocator. The runtime finds the pixels through the
        // plane pointers that SetUpSurfaces stores in the surfaces.
        m_pMFXAllocator.reset(new (std::nothrow) SysMemFrameAllocator());
        MSDK_RETURN_ON_NULL(function, m_pMFXAllocator, "m_pMFXAllocator", MFX_ERR_MEMORY_ALLOC);
    }

    sts = m_pMFXAllocator->Init(m_pAllocatorParams.get());
    MSDK_RETURN_ON_FAILURE(function, sts, "m_pMFXAllocator->Init");
    return MFX_ERR_NONE;
}

mfxStatus CEncodingPipeline::AllocFrames() {
    MSDK_RETURN_ON_NULL(kAllocFrames, GetFirstEncoder(), "GetFirstEncoder()", MFX_ERR_NOT_INITIALIZED);

    mfxFrameAllocRequest encRequest{};
    mfxFrameAllocRequest vppRequest[2]{};
    mfxStatus sts = GetFirstEncoder()->QueryIOSurf(&m_EncoderParams, &encRequest);
    MSDK_RETURN_ON_FAILURE(kAllocFrames, sts, "GetFirstEncoder");

    // Without a VPP, FillBuffers loads the memory buffer into the first m_nMemBufFrames encoder
    // surfaces, so at least that many must exist. With 5 suggested and a buffer of 100, 100 are
    // requested.
    if (!m_pmfxVPP) {
        encRequest.NumFrameSuggested = std::max(encRequest.NumFrameSuggested, m_nMemBufFrames);
        encRequest.NumFrameMin = encRequest.NumFrameSuggested;
    }
    // Fewer surfaces than frames in flight cannot work.
    MSDK_RETURN_ON_VALUE(kAllocFrames, true, "true", encRequest.NumFrameSuggested < m_EncoderParams.AsyncDepth,
                         "encRequest.NumFrameSuggested < m_EncoderParams.AsyncDepth", MFX_ERR_MEMORY_ALLOC);

    if (m_pmfxVPP) {
        sts = m_pmfxVPP->QueryIOSurf(&m_VppParams, vppRequest);
        MSDK_RETURN_ON_FAILURE(kAllocFrames, sts, "m_pmfxVPP->QueryIOSurf");
        // With a VPP the buffered frames lie in its input surfaces instead, so the same lower
        // bound applies to this request.
        const mfxU16 vppFrames = std::max(m_nMemBufFrames, vppRequest[0].NumFrameSuggested);
        vppRequest[0].NumFrameSuggested = vppFrames;
        vppRequest[0].NumFrameMin = vppFrames;
        // The encoder's surfaces are the VPP's output as well. Counted without a 16-bit
        // wrap: more surfaces than a request can name are refused.
        const mfxU32 nEncSurfNum = static_cast<mfxU32>(encRequest.NumFrameSuggested) + vppFrames -
                                   m_EncoderParams.AsyncDepth + 1;
        // With 6 encoder frames, 4 VPP frames and an AsyncDepth of 4, the sum is 6 + 4 - 4 + 1 =
        // 7. The subtraction cannot go below zero, because fewer encoder frames than AsyncDepth
        // were refused above.
        MSDK_RETURN_ON_VALUE(kAllocFrames, true, "true", nEncSurfNum > 0xFFFF, "nEncSurfNum > 0xFFFF",
                             MFX_ERR_MEMORY_ALLOC);
        encRequest.NumFrameSuggested = static_cast<mfxU16>(nEncSurfNum);
    }

    // Repeated here because the VPP branch may have raised the suggestion since the minimum was
    // last set.
    encRequest.NumFrameMin = encRequest.NumFrameSuggested;
    encRequest.Info = m_EncoderParams.mfx.FrameInfo;
    if (m_pmfxVPP) encRequest.Type |= MFX_MEMTYPE_FROM_VPPOUT;

    // From here on an early return leaves the frames already allocated in their response, and
    // DeleteFrames gives them back.
    sts = m_pMFXAllocator->Alloc(m_pMFXAllocator->pthis, &encRequest, &m_EncoderAllocResponse);
    MSDK_RETURN_ON_FAILURE(kAllocFrames, sts, "m_pMFXAllocator->Alloc");
    if (m_pmfxVPP) {
        vppRequest[0].Info = m_VppParams.vpp.In;
        sts = m_pMFXAllocator->Alloc(m_pMFXAllocator->pthis, &vppRequest[0], &m_VppAllocResponse);
        MSDK_RETURN_ON_FAILURE(kAllocFrames, sts, "m_pMFXAllocator->Alloc");
    }

    // Sized by what the allocator delivered, not by what was requested, since surface i is paired
    // with mids[i]. The elements start uninitialised and SetUpSurfaces clears them.
    m_pEncSurfaces.reset(new (std::nothrow) mfxFrameSurface1[m_EncoderAllocResponse.NumFrameActual]);
    MSDK_RETURN_ON_NULL(kAllocFrames, m_pEncSurfaces, "m_pEncSurfaces", MFX_ERR_MEMORY_ALLOC);
    sts = SetUpSurfaces(m_pEncSurfaces.get(), m_EncoderAllocResponse, m_EncoderParams.mfx.FrameInfo, kAllocFrames);
    if (sts < MFX_ERR_NONE) return sts;

    if (m_pmfxVPP) {
        m_pVppSurfaces.reset(new (std::nothrow) mfxFrameSurface1[m_VppAllocResponse.NumFrameActual]);
        MSDK_RETURN_ON_NULL(kAllocFrames, m_pVppSurfaces, "m_pVppSurfaces", MFX_ERR_MEMORY_ALLOC);
        sts = SetUpSurfaces(m_pVppSurfaces.get(), m_VppAllocResponse, m_VppParams.vpp.In, kAllocFrames);
        if (sts < MFX_ERR_NONE) return sts;
    }
    return MFX_ERR_NONE;
}

mfxStatus CEncodingPipeline::SetUpSurfaces(mfxFrameSurface1* surfaces, const mfxFrameAllocResponse& response,
                                           const mfxFrameInfo& info, const char* function) {
    for (mfxU16 i = 0; i < response.NumFrameActual; ++i) {
        // Clearing also sets Data.Locked to 0, which marks the surface as free. Leftover bytes
        // there could make it look in use.
        std::memset(&surfaces[i], 0, sizeof(mfxFrameSurface1));
        surfaces[i].Info = info;
        if (m_bVideoMemSurfaces) {
            // The plane pointers stay null: EncodeFrame and LoadNextFrame lock the surface by this
            // id around their copy.
            surfaces[i].Data.MemId = response.mids[i];
        } else {
            // Locked once and kept so, which lets EncodeFrame write to the planes without a lock
            // of its own.
            const mfxStatus sts = m_pMFXAllocator->Lock(m_pMFXAllocator->pthis, response.mids[i], &surfaces[i].Data);
            MSDK_RETURN_ON_FAILURE(function, sts, "m_pMFXAllocator->Lock");
        }
    }
    return MFX_ERR_NONE;
}

// The surface arrays go first, as they hold ids or plane pointers into the memory freed next. This
// also works after an AllocFrames that stopped halfway, since empty pointers reset to nothing.
// Once the allocator is gone, just the arrays are dropped.
void CEncodingPipeline::DeleteFrames() {
    m_pEncSurfaces.reset();
    m_pVppSurfaces.reset();
    if (m_pMFXAllocator) {
        // A response the allocator does not hold (the VPP's without a VPP) answers -6.
        m_pMFXAllocator->Free(m_pMFXAllocator->pthis, &m_EncoderAllocResponse);
        m_pMFXAllocator->Free(m_pMFXAllocator->pthis, &m_VppAllocResponse);
    }
}

void CEncodingPipeline::DeleteHWDevice() { m_hwdev.reset(); }

void CEncodingPipeline::DeleteAllocator() {
    // The allocator's frames go while their device still exists.
    m_pMFXAllocator.reset();
    // The parameters hold the device's handle as a bare pointer, so they go before the device
    // does.
    m_pAllocatorParams.reset();
    DeleteHWDevice();
}
