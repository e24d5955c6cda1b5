// The core half of the stand-in runtime that the encoder needs: the device handles a
// session is given (it holds a reference on the device, and an open device handle of
// a Direct3D 9 device manager, as a hardware runtime does) and the frame allocator
// through whose table it reaches video-memory surfaces.
#include "StandInEncoder.h"
#include "StandInSession.h"

#include "platform/D3D11.h"
#include "platform/Dxva2.h"

using standin::Entry;
using standin::FindSession;

namespace {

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
        if (type == MFX_HANDLE_D3D9_DEVICE_MANAGER) {
            auto* manager = static_cast<IDirect3DDeviceManager9*>(held.reference);
            manager->CloseDeviceHandle(held.deviceHandle);
            manager->Release();
        } else {
            static_cast<IUnknown*>(held.reference)->Release();
        }
        msrt_count(&MsrtCounters::deviceHandles, -1);
    }
    session.handles.clear();
}

}  // namespace standin

RUNTIME_EXPORT mfxStatus MFXVideoCORE_SetHandle(mfxSession handle, mfxHandleType type, mfxHDL hdl) {
    StandInSession* session = FindSession(handle);
    Entry entry(MSRT_CORE_SET_HANDLE, session, type);
    STANDIN_ENTER(entry);
    if (session == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    if (hdl == nullptr) return entry.Return(MFX_ERR_NULL_PTR);
    const mfxStatus scripted = msrt_handle_status(type);
    if (scripted != MFX_ERR_NONE) return entry.Return(scripted);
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
