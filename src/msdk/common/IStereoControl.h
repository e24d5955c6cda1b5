// The stereo-control object a caller may give a Direct3D 9 device (handle type 256):
// what the device's video-processor set-up asks of it.
#pragma once

#include "platform/Dxva2.h"

struct IStereoControl {
    virtual HRESULT SetDeviceManager(IDirect3DDeviceManager9* manager) = 0;
    virtual HRESULT SwitchTo3D() = 0;
    virtual HRESULT SwitchTo2D() = 0;

protected:
    ~IStereoControl() = default;
};
