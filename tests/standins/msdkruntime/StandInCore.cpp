// The core half of the stand-in runtime that the encoder needs: the device handles a
// session is given and the frame allocator through whose table it reaches video-memory
// surfaces. On the VA-API platform the one handle is the VA display, whose DRM node is
// asked for its Intel chipset id as Intel's runtime asks it (a libmfx-gen session without
// one opens a display of its own); on the Direct3D platform the session holds a reference
// on the device (and an open device handle of a Direct3D 9 device manager), as a Windows
// runtime does.
#include <sys/ioctl.h>

#include <i915_drm.h>
#include <va/va_backend.h>
#include <va/va_drmcommon.h>

#include "OwnVaDisplay.h"
#include "StandInEncoder.h"
#include "StandInSession.h"

#include "platform/D3D11.h"
#include "platform/Dxva2.h"

using standin::Entry;
using standin::FindSession;

namespace {

// The device-id families of the Intel GPUs the runtime knows (Haswell to Alder Lake), by
// the id's upper byte.
bool KnownChipset(int id) {
    static constexpr int kFamilies[] = {0x04, 0x0A, 0x0D, 0x16, 0x19, 0x22, 0x3E, 0x46, 0x4C,
                                        0x4E, 0x59, 0x5A, 0x87, 0x8A, 0x9A, 0x9B, 0xA7};
    for (int family : kFamilies)
        if ((id >> 8) == family) return true;
    return false;
}

// The chipset id of the display's DRM node, 0 when the node gives none.
int ChipsetOf(void* display) {
    auto* context = static_cast<VADisplayContextP>(display);
    if (context == nullptr || context->pDriverContext == nullptr) return 0;
    const auto* drm = static_cast<const drm_state*>(context->pDriverContext->drm_state);
    if (drm == nullptr || drm->fd < 0) return 0;
    int id = 0;
    drm_i915_getparam_t parameter{};
    parameter.param = I915_PARAM_CHIPSET_ID;
    parameter.value = &id;
    return ioctl(drm->fd, DRM_IOCTL_I915_GETPARAM, &parameter) == 0 ? id : 0;
}

mfxStatus TakeVaDisplay(StandInSession& session, mfxHandleType type, mfxHDL hdl) {
    // The handle is not looked at unless it is a display.
    if (type != MFX_HANDLE_VA_DISPLAY || hdl == nullptr) return MFX_ERR_INVALID_HANDLE;
    if (session.vaDisplay != nullptr) return MFX_ERR_UNDEFINED_BEHAVIOR;
    HeldDeviceHandle held;
    held.handle = hdl;
    session.handles[type] = held;
    session.vaDisplay = hdl;
    msrt_count(&MsrtCounters::deviceHandles, 1);
    // Kept even when its device is not one the runtime knows.
    return KnownChipset(ChipsetOf(hdl)) ? MFX_ERR_NONE : MFX_ERR_DEVICE_FAILED;
}

mfxStatus TakeHandle(StandInSession& session, mfxHandleType type, mfxHDL hdl) {
    auto* unknown = static_cast<IUnknown*>(hdl);
    HeldDeviceHandle held;
    held.handle = hdl;
    if (type == MFX_HANDLE_D3D11_DEVICE) {
        void* device = nullptr;
        if (FAILED(unknown->QueryInterface(IID_ID3D11Device, &device)) || device == nullptr)
            return MFX_ERR_INVALID_HANDLE;
        held.reference = device;
    } else {
        void* object = nullptr;
        if (FAILED(unknown->QueryInterface(IID_IDirect3DDeviceManager9, &object)) || object == nullptr)
            return MFX_ERR_INVALID_HANDLE;
        auto* manager = static_cast<IDirect3DDeviceManager9*>(object);
        HANDLE deviceHandle = nullptr;
        if (FAILED(manager->OpenDeviceHandle(&deviceHandle))) {
            manager->Release();
            return MFX_ERR_DEVICE_FAILED;
        }
        held.reference = manager;
        held.deviceHandle = deviceHandle;
    }
    session.handles[type] = held;
    msrt_count(&MsrtCounters::deviceHandles, 1);
    return MFX_ERR_NONE;
}

}  // namespace

namespace standin {

void ReleaseHandles(StandInSession& session) {
    for (auto& [type, held] : session.handles) {
        if (type == MFX_HANDLE_VA_DISPLAY) {
            // Only kept.
        } else if (type == MFX_HANDLE_D3D9_DEVICE_MANAGER) {
            auto* manager = static_cast<IDirect3DDeviceManager9*>(held.reference);
            manager->CloseDeviceHandle(held.deviceHandle);
            manager->Release();
        } else {
            static_cast<IUnknown*>(held.reference)->Release();
        }
        msrt_count(&MsrtCounters::deviceHandles, -1);
    }
    session.handles.clear();
    session.vaDisplay = nullptr;
    session.ownDisplay.reset();
}

bool EnsureDisplay(StandInSession& session) {
    if (session.vaDisplay != nullptr) return true;
    if (session.runtime != MSRT_RUNTIME_LIBMFX_GEN || session.platform != MSRT_PLATFORM_VAAPI) return false;
    // The adapter of the implementation the session reports: renderD128 for the first.
    int adapter = 0;
    switch (MFX_IMPL_BASETYPE(session.implementation)) {
    case MFX_IMPL_HARDWARE: adapter = 0; break;
    case MFX_IMPL_HARDWARE2: adapter = 1; break;
    case MFX_IMPL_HARDWARE3: adapter = 2; break;
    case MFX_IMPL_HARDWARE4: adapter = 3; break;
    default: return false;
    }
    auto own = std::make_unique<OwnVaDisplay>(adapter);
    if (own->Display() == nullptr || !KnownChipset(ChipsetOf(own->Display()))) return false;
    session.vaDisplay = own->Display();
    session.ownDisplay = std::move(own);
    return true;
}

}  // namespace standin

RUNTIME_EXPORT mfxStatus MFXVideoCORE_SetHandle(mfxSession handle, mfxHandleType type, mfxHDL hdl) {
    StandInSession* session = FindSession(handle);
    Entry entry(MSRT_CORE_SET_HANDLE, session, type);
    STANDIN_ENTER(entry);
    if (session == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    const mfxStatus scripted = msrt_handle_status(type);
    if (scripted != MFX_ERR_NONE) return entry.Return(scripted);
    if (session->platform == MSRT_PLATFORM_VAAPI) return entry.Return(TakeVaDisplay(*session, type, hdl));
    if (hdl == nullptr) return entry.Return(MFX_ERR_NULL_PTR);
    if (type != MFX_HANDLE_D3D11_DEVICE && type != MFX_HANDLE_D3D9_DEVICE_MANAGER)
        return entry.Return(MFX_ERR_UNSUPPORTED);
    // A software implementation has no use for a device.
    if (MFX_IMPL_BASETYPE(session->implementation) == MFX_IMPL_SOFTWARE) return entry.Return(MFX_ERR_UNSUPPORTED);
    if (session->handles.count(type) != 0) return entry.Return(MFX_ERR_UNDEFINED_BEHAVIOR);
    return entry.Return(TakeHandle(*session, type, hdl));
}

RUNTIME_EXPORT mfxStatus MFXVideoCORE_GetHandle(mfxSession handle, mfxHandleType type, mfxHDL* hdl) {
    StandInSession* session = FindSession(handle);
    Entry entry(MSRT_CORE_GET_HANDLE, session, type);
    STANDIN_ENTER(entry);
    if (session == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    if (hdl == nullptr) return entry.Return(MFX_ERR_NULL_PTR);
    if (type == MFX_HANDLE_VA_DISPLAY && session->ownDisplay) {
        *hdl = session->ownDisplay->Display();
        return entry.Return(MFX_ERR_NONE);
    }
    auto found = session->handles.find(type);
    if (found == session->handles.end()) return entry.Return(MFX_ERR_NOT_FOUND);
    *hdl = found->second.handle;
    return entry.Return(MFX_ERR_NONE);
}

RUNTIME_EXPORT mfxStatus MFXVideoCORE_SetFrameAllocator(mfxSession handle, mfxFrameAllocator* allocator) {
    StandInSession* session = FindSession(handle);
    Entry entry(MSRT_CORE_SET_FRAME_ALLOCATOR, session, allocator != nullptr ? 1 : 0);
    STANDIN_ENTER(entry);
    if (session == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    // The encoder keeps using the allocator it was initialised with.
    if (session->encoder && session->encoder->Initialised()) return entry.Return(MFX_ERR_UNDEFINED_BEHAVIOR);
    session->allocator = allocator;
    return entry.Return(MFX_ERR_NONE);
}
