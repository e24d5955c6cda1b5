// Frame memory for a test session of the stand-in runtime, as a pipeline sets it up.
// On the stand-in's VA-API platform (Intel's Linux runtime) a hardware session gets the
// VA device's display in every memory; both Direct3D memory types are VA surfaces of the
// VA allocator set in the session. On its Direct3D platform, for Direct3D 9 or 11 the
// device, its handle given to the session, the allocator made for it and set in the
// session. System memory has an allocator the session is not told about (surfaces
// carry their own pointers). A software session is given no device.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include <mfx/mfxvideo++.h>

#include "MsdkRuntimeControl.h"
#include "msdk/common/CD3D11Device.h"
#include "msdk/common/CD3D9Device.h"
#include "msdk/common/D3D11AllocatorParams.h"
#include "msdk/common/D3D11FrameAllocator.h"
#include "msdk/common/D3DAllocatorParams.h"
#include "msdk/common/D3DFrameAllocator.h"
#include "msdk/common/CVAAPIDevice.h"
#include "msdk/common/SysMemFrameAllocator.h"
#include "msdk/common/VAAPIAllocatorParams.h"
#include "msdk/common/VAAPIFrameAllocator.h"
#include "msdk/qsv/MemoryType.h"

namespace qsvtest {

// Fills `allocator`, `params` and `device` (the last two stay empty for system memory).
// Fails the test (call it through ASSERT_NO_FATAL_FAILURE) when a step fails.
inline void AttachMemory(MFXVideoSession& session, MemoryType memory, std::unique_ptr<MFXFrameAllocator>& allocator,
                         std::unique_ptr<mfxAllocatorParams>& params, std::unique_ptr<CHWDevice>& device) {
    mfxIMPL implementation = 0;
    ASSERT_EQ(session.QueryIMPL(&implementation), MFX_ERR_NONE);
    if ((implementation & 0x0F00) == MFX_IMPL_VIA_VAAPI) {
        auto made = std::make_unique<CVAAPIDevice>();
        ASSERT_EQ(made->Init(nullptr, 0, 0), MFX_ERR_NONE);
        mfxHDL display = nullptr;
        ASSERT_EQ(made->GetHandle(MFX_HANDLE_VA_DISPLAY, &display), MFX_ERR_NONE);
        ASSERT_EQ(session.SetHandle(MFX_HANDLE_VA_DISPLAY, display), MFX_ERR_NONE);
        if (memory == MEMORY_SYSTEM) {
            allocator = std::make_unique<SysMemFrameAllocator>();
            ASSERT_EQ(allocator->Init(nullptr), MFX_ERR_NONE);
        } else {
            auto vaParams = std::make_unique<VAAPIAllocatorParams>();
            vaParams->m_dpy = display;
            params = std::move(vaParams);
            allocator = std::make_unique<VAAPIFrameAllocator>();
            ASSERT_EQ(allocator->Init(params.get()), MFX_ERR_NONE);
            ASSERT_EQ(session.SetFrameAllocator(allocator.get()), MFX_ERR_NONE);
        }
        device = std::move(made);
        return;
    }
    if (memory == MEMORY_SYSTEM) {
        allocator = std::make_unique<SysMemFrameAllocator>();
        ASSERT_EQ(allocator->Init(nullptr), MFX_ERR_NONE);
        return;
    }
    const bool d3d11 = memory == MEMORY_D3D11;
    std::unique_ptr<CHWDevice> made;
    if (d3d11)
        made = std::make_unique<CD3D11Device>();
    else
        made = std::make_unique<CD3D9Device>();
    ASSERT_EQ(made->Init(nullptr, 0, 0), MFX_ERR_NONE);
    const mfxHandleType type = d3d11 ? MFX_HANDLE_D3D11_DEVICE : MFX_HANDLE_D3D9_DEVICE_MANAGER;
    mfxHDL handle = nullptr;
    ASSERT_EQ(made->GetHandle(type, &handle), MFX_ERR_NONE);
    ASSERT_EQ(session.SetHandle(type, handle), MFX_ERR_NONE);
    if (d3d11) {
        auto d3d11Params = std::make_unique<D3D11AllocatorParams>();
        d3d11Params->pD3D11Device = static_cast<ID3D11Device*>(handle);
        params = std::move(d3d11Params);
        allocator = std::make_unique<D3D11FrameAllocator>();
    } else {
        auto d3d9Params = std::make_unique<D3DAllocatorParams>();
        d3d9Params->pD3D9DeviceManager = static_cast<IDirect3DDeviceManager9*>(handle);
        params = std::move(d3d9Params);
        allocator = std::make_unique<D3DFrameAllocator>();
    }
    ASSERT_EQ(allocator->Init(params.get()), MFX_ERR_NONE);
    ASSERT_EQ(session.SetFrameAllocator(allocator.get()), MFX_ERR_NONE);
    device = std::move(made);
}

}  // namespace qsvtest
