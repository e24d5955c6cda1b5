// Frames as Direct3D 11 textures: for each request a set of video textures (or one
// texture array). Memory ids are frame numbers 1, 2, 3 ... across the sets kept.
// On a device that maps default textures (D3D11_FEATURE_D3D11_OPTIONS2 with unified
// memory) the video textures are made with CPU access and a lock maps the frame's own
// texture: the processor reads and writes the picture in place, with no copy. On any
// other device each frame has a CPU-readable staging texture as well, and locking
// copies between the two.
#pragma once

#include <list>
#include <vector>

#include "msdk/common/BaseFrameAllocator.h"
#include "msdk/common/D3D11AllocatorParams.h"
#include "platform/ComPtr.h"

// One allocation. For frame n of the set, r = n - first number: its resource is
// textures[r % textures.size()] at sub-resource r / textures.size(), its staging
// texture stagingTextures[r] (none for plain buffers and for mapped textures).
struct D3D11TextureSet {
    std::vector<mfxMemId> memIds;  // frame numbers, handed out as the response's ids
    std::vector<ID3D11Resource*> textures;
    std::vector<ID3D11Texture2D*> stagingTextures;
    bool mapped = false;  // the textures themselves map (made with CPU access)
    bool inUse = true;
};

class D3D11FrameAllocator : public BaseFrameAllocator {
public:
    D3D11FrameAllocator() = default;
    ~D3D11FrameAllocator() override;

    mfxStatus Init(mfxAllocatorParams* pParams) override;
    mfxStatus Close() override;
    mfxStatus LockFrame(mfxMemId mid, mfxFrameData* ptr) override;
    mfxStatus UnlockFrame(mfxMemId mid, mfxFrameData* ptr) override;
    // `handle` is an mfxHDLPair: the resource and its sub-resource index.
    mfxStatus GetFrameHDL(mfxMemId mid, mfxHDL* handle) override;
    virtual ID3D11Device* GetD3D11Device() { return m_Params.pD3D11Device; }

    // DXGI format of a FourCC, DXGI_FORMAT_UNKNOWN for one not supported.
    static DXGI_FORMAT FourCCToDXGIFormat(mfxU32 fourcc);

protected:
    mfxStatus CheckRequestType(mfxFrameAllocRequest* request) override;
    mfxStatus ReleaseResponse(mfxFrameAllocResponse* response) override;
    mfxStatus AllocImpl(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) override;

    struct FrameRef {
        D3D11TextureSet* set;
        ID3D11Resource* resource;
        UINT subresource;
        ID3D11Texture2D* staging;
        bool mapped;  // the resource maps itself
        bool read;
        bool write;
    };
    // The set, resource, sub-resource and staging texture behind a memory id.
    bool FindFrame(mfxMemId mid, FrameRef* frame);
    static void ReleaseSet(D3D11TextureSet& set);
    // Maps a texture, again while the device is still drawing; other failures are printed.
    HRESULT MapTexture(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, D3D11_MAPPED_SUBRESOURCE* mapped);

    D3D11AllocatorParams m_Params;
    ComPtr<ID3D11DeviceContext> m_pDeviceContext;
    bool m_bMapDefaultTextures = false;  // the device maps default textures made with CPU access
    std::list<D3D11TextureSet> m_TextureSets;  // elements never move: ids point into them
    std::vector<D3D11TextureSet*> m_SetByMemId;
};
