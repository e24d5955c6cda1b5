/*
 * Keeps the open handles as a set of numbers next to the current device, both under one mutex.
 * ResetDevice must have succeeded before OpenDeviceHandle gives a handle out; the handle then
 * stays valid, across later resets too, until it is closed or the manager goes away. Opens and
 * closes are also reported to D3DStandIn, so its count follows the set.
 */
#include "platform/standin/StandInDeviceManager9.h"

#include "platform/standin/StandInVideoService.h"

namespace standin {

StandInDeviceManager9::~StandInDeviceManager9() {
    // Handles die with their manager.
    for (size_t i = 0; i < handles_.size(); ++i) D3DStandIn::HandleClosed();
}

HRESULT StandInDeviceManager9::ResetDevice(IDirect3DDevice9* device, UINT resetToken) {
    HRESULT hr = D3DStandIn::Enter(D3DStandIn::Call::ResetDevice);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> lock(mutex_);
    // A null device is refused, so a device once set can be replaced but not cleared.
    if (device == nullptr || resetToken != token_) return E_INVALIDARG;
    device_ = ComPtr<IDirect3DDevice9>(device);
    return S_OK;
}

HRESULT StandInDeviceManager9::OpenDeviceHandle(HANDLE* deviceHandle) {
    if (deviceHandle == nullptr) return E_POINTER;
    *deviceHandle = nullptr;
    HRESULT hr = D3DStandIn::Enter(D3DStandIn::Call::OpenDeviceHandle);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!device_) return DXVA2_E_NOT_INITIALIZED;
    // Numbers count up from 0x100 and a closed one is not handed out again, so a stale handle is
    // not mistaken for a newer one.
    uintptr_t handle = nextHandle_++;
    handles_.insert(handle);
    D3DStandIn::HandleOpened();
    *deviceHandle = reinterpret_cast<HANDLE>(handle);
    return S_OK;
}

HRESULT StandInDeviceManager9::CloseDeviceHandle(HANDLE deviceHandle) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An unknown or already closed handle erases nothing, so a second close is not counted.
    if (handles_.erase(reinterpret_cast<uintptr_t>(deviceHandle)) == 0) return E_HANDLE;
    D3DStandIn::HandleClosed();
    return S_OK;
}

HRESULT StandInDeviceManager9::TestDevice(HANDLE deviceHandle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return handles_.count(reinterpret_cast<uintptr_t>(deviceHandle)) ? S_OK : E_HANDLE;
}

HRESULT StandInDeviceManager9::GetVideoService(HANDLE deviceHandle, REFIID riid, void** service) {
    if (service == nullptr) return E_POINTER;
    *service = nullptr;
    HRESULT hr = D3DStandIn::Enter(D3DStandIn::Call::GetVideoService);
    if (FAILED(hr)) return hr;
    ComPtr<IDirect3DDevice9> device;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (handles_.count(reinterpret_cast<uintptr_t>(deviceHandle)) == 0) return E_HANDLE;
        // Copied under the lock and used after it, so a concurrent ResetDevice cannot change the
        // device while the service is created.
        device = device_;
    }
    // The service starts with a count of 1. QueryInterface adds the caller's reference and Release
    // drops the first one; for an unknown riid that Release deletes the service.
    auto* created = StandInVideoService::Create(device);
    hr = created->QueryInterface(riid, service);
    created->Release();
    return hr;
}

size_t StandInDeviceManager9::OpenHandleCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return handles_.size();
}

void* StandInDeviceManager9::Find(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_IDirect3DDeviceManager9) return static_cast<IDirect3DDeviceManager9*>(this);
    return nullptr;
}

}  // namespace standin
