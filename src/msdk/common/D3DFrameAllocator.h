// Frames as DXVA2 surfaces on the device behind a Direct3D 9 device manager. Each
// memory id is the address of a D3D9FrameRecord holding the surface.
#pragma once

#include <vector>

#include "msdk/common/BaseFrameAllocator.h"
#include "msdk/common/D3DAllocatorParams.h"
#include "platform/ComPtr.h"

// The Media SDK headers name no constant for IMC3.
constexpr mfxU32 MFX_FOURCC_IMC3 = MFX_MAKEFOURCC('I', 'M', 'C', '3');

struct D3D9FrameRecord {
    IDirect3DSurface9* pSurface;  // reference held
    HANDLE hShared;               // filled by the video service, not used further
};

class D3DFrameAllocator : public BaseFrameAllocator {
public:
    D3DFrameAllocator() = default;
    ~D3DFrameAllocator() override;

    mfxStatus Init(mfxAllocatorParams* pParams) override;
    mfxStatus Close() override;
    mfxStatus LockFrame(mfxMemId mid, mfxFrameData* ptr) override;
    mfxStatus UnlockFrame(mfxMemId mid, mfxFrameData* ptr) override;
    mfxStatus GetFrameHDL(mfxMemId mid, mfxHDL* handle) override;
    // No reference is added.
    virtual IDirect3DDeviceManager9* GetDeviceManager() { return m_pDevManager.p; }

    // Direct3D format of a FourCC, 0 for one not supported.
    static D3DFORMAT FourCCToD3DFormat(mfxU32 fourcc);

protected:
    mfxStatus CheckRequestType(mfxFrameAllocRequest* request) override;
    mfxStatus ReleaseResponse(mfxFrameAllocResponse* response) override;
    mfxStatus AllocImpl(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) override;

    // Opens `handle` on the device manager and takes the service `riid` through it.
    mfxStatus OpenService(HANDLE& handle, REFIID riid, void** service);
    void CloseHandles();

    std::vector<mfxMemId*> m_AllocatedMidArrays;
    ComPtr<IDirect3DDeviceManager9> m_pDevManager;
    ComPtr<IDirectXVideoDecoderService> m_pDecService;
    ComPtr<IDirectXVideoProcessorService> m_pProcService;
    HANDLE m_hDecDevice = nullptr;
    HANDLE m_hProcDevice = nullptr;
    mfxU32 m_usage = 0;
};
