// The Direct3D 9 device manager of the stand-in: holds the device it was reset with
// and hands out device handles, each of which gives the video services.
#pragma once

#include <mutex>
#include <set>

#include "platform/ComPtr.h"
#include "platform/Dxva2.h"
#include "platform/standin/StandInUnknown.h"

namespace standin {

class StandInDeviceManager9 final : public StandInUnknown<StandInDeviceManager9, IDirect3DDeviceManager9> {
public:
    static StandInDeviceManager9* Create(UINT resetToken) { return new StandInDeviceManager9(resetToken); }

    HRESULT ResetDevice(IDirect3DDevice9* device, UINT resetToken) override;
    HRESULT OpenDeviceHandle(HANDLE* deviceHandle) override;
    HRESULT CloseDeviceHandle(HANDLE deviceHandle) override;
    HRESULT TestDevice(HANDLE deviceHandle) override;
    HRESULT GetVideoService(HANDLE deviceHandle, REFIID riid, void** service) override;
    void* Find(REFIID riid);

    size_t OpenHandleCount();

private:
    explicit StandInDeviceManager9(UINT resetToken) : token_(resetToken) {}
    ~StandInDeviceManager9();
    friend class StandInUnknown<StandInDeviceManager9, IDirect3DDeviceManager9>;

    std::mutex mutex_;
    UINT token_;
    ComPtr<IDirect3DDevice9> device_;
    std::set<uintptr_t> handles_;
    uintptr_t nextHandle_ = 0x100;
};

}  // namespace standin
