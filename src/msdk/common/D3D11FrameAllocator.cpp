/*
 * Allocates video frames as Direct3D 11 resources and turns memory ids back into them for locking,
 * handle queries and release. Init must come first, as it supplies the device, the immediate
 * context and the choice between mapping textures directly and going through staging copies.
 * AllocImpl builds a set, numbers its frames and appends one entry per frame to m_SetByMemId;
 * FindFrame reads that table for the lock, unlock, handle and release calls. Released sets stay in
 * the list, emptied and marked, until no set is in use, so that frame numbers and table positions
 * keep matching.
 */
#include "msdk/common/D3D11FrameAllocator.h"

#include <cstdint>

#include "platform/Console.h"

namespace {

// A memory id with the top bit set is the address of {frame number, access}.
constexpr uint64_t kMemIdRecordBit = uint64_t{1} << 63;
constexpr mfxU8 kAccessRead = 2;
constexpr mfxU8 kAccessWrite = 4;

// What a tagged id points to. The access field combines kAccessRead and kAccessWrite; FindFrame
// takes 0 as both.
struct D3D11MemIdRecord {
    uint64_t frame;
    mfxU8 access;
};

// Splits an id into a frame number and an access mask. A plain id such as 5 gives frame 5 with
// access 0. With bit 63 set, the remaining bits are the address of a record, which is read on each
// call and so must still exist whenever the id is used.
void DecodeMemId(mfxMemId mid, uint64_t* frame, mfxU8* access) {
    auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(mid));
    if ((value & kMemIdRecordBit) == 0) {
        *frame = value;
        *access = 0;
        return;
    }
    const auto* record = reinterpret_cast<const D3D11MemIdRecord*>(static_cast<uintptr_t>(value & ~kMemIdRecordBit));
    *frame = record->frame;
    *access = record->access;
}

// These formats are the ones LockFrame has a pointer layout for. A format added here needs a case
// in that switch too, otherwise the lock would succeed with the frame pointers left unset.
bool IsLockableFormat(DXGI_FORMAT format) {
    switch (format) {
    case DXGI_FORMAT_R16G16B16A16_UNORM:
    case DXGI_FORMAT_R10G10B10A2_UNORM:
    case DXGI_FORMAT_R16_UNORM:
    case DXGI_FORMAT_R16_UINT:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_AYUV:
    case DXGI_FORMAT_NV12:
    case DXGI_FORMAT_P010:
    case DXGI_FORMAT_420_OPAQUE:
    case DXGI_FORMAT_YUY2:
    case DXGI_FORMAT_P8: return true;
    default: return false;
    }
}

// The step through 32 unsigned bits stops sign extension where unsigned long has 64 bits:
// 0x80070057 would otherwise print as ffffffff80070057.
unsigned long HexOf(HRESULT hr) { return static_cast<unsigned long>(static_cast<uint32_t>(hr)); }

}  // namespace

D3D11FrameAllocator::~D3D11FrameAllocator() { Close(); }

DXGI_FORMAT D3D11FrameAllocator::FourCCToDXGIFormat(mfxU32 fourcc) {
    switch (fourcc) {
    case MFX_FOURCC_NV12: return DXGI_FORMAT_NV12;
    case MFX_FOURCC_P010: return DXGI_FORMAT_P010;
    case MFX_FOURCC_YUY2: return DXGI_FORMAT_YUY2;
    case MFX_FOURCC_RGB4: return DXGI_FORMAT_B8G8R8A8_UNORM;
    case MFX_FOURCC_A2RGB10: return DXGI_FORMAT_R10G10B10A2_UNORM;
    case MFX_FOURCC_ARGB16:
    case MFX_FOURCC_ABGR16: return DXGI_FORMAT_R16G16B16A16_UNORM;
    case MFX_FOURCC_P8:
    case MFX_FOURCC_P8_TEXTURE: return DXGI_FORMAT_P8;
    // Here the incoming code is the DXGI enumeration value itself, not a four-character code.
    case DXGI_FORMAT_AYUV: return DXGI_FORMAT_AYUV;
    default: return DXGI_FORMAT_UNKNOWN;
    }
}

mfxStatus D3D11FrameAllocator::Init(mfxAllocatorParams* pParams) {
    // The cast gives null both for a null argument and for parameters of another allocator type,
    // so one test covers them.
    auto* params = dynamic_cast<D3D11AllocatorParams*>(pParams);
    if (params == nullptr || params->pD3D11Device == nullptr) return MFX_ERR_NOT_INITIALIZED;
    // The copied record adds no reference to the device, so the caller has to keep the device
    // alive while the allocator uses it.
    m_Params = *params;
    m_pDeviceContext = nullptr;
    m_Params.pD3D11Device->GetImmediateContext(&m_pDeviceContext);
    // Mapping a default texture is worth it where the processor shares the device's
    // memory; a device that cannot answer gets staging textures.
    D3D11_FEATURE_DATA_D3D11_OPTIONS2 options{};
    // All three conditions are needed: the query succeeds, default textures can be mapped, and
    // memory is unified. AllocImpl copies the result into each texture set, which then keeps its
    // own way of locking.
    m_bMapDefaultTextures = SUCCEEDED(m_Params.pD3D11Device->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS2,
                                                                                 &options, sizeof options)) &&
                            options.MapOnDefaultTextures && options.UnifiedMemoryArchitecture;
    return MFX_ERR_NONE;
}

mfxStatus D3D11FrameAllocator::Close() {
    mfxStatus sts = BaseFrameAllocator::Close();
    // Sets released earlier have empty vectors, so going over them again releases nothing twice.
    for (D3D11TextureSet& set : m_TextureSets) ReleaseSet(set);
    m_TextureSets.clear();
    m_SetByMemId.clear();
    m_pDeviceContext = nullptr;
    return sts;
}

mfxStatus D3D11FrameAllocator::CheckRequestType(mfxFrameAllocRequest* request) {
    return CheckVideoMemoryRequestType(request);
}

// Drops the references but keeps memIds: AllocImpl continues its numbering from the last set's
// ids, and the cleared inUse flag makes FindFrame refuse them.
void D3D11FrameAllocator::ReleaseSet(D3D11TextureSet& set) {
    for (ID3D11Resource* texture : set.textures)
        if (texture) texture->Release();
    for (ID3D11Texture2D* staging : set.stagingTextures)
        if (staging) staging->Release();
    set.textures.clear();
    set.stagingTextures.clear();
    set.inUse = false;
}

// Resolves an id in two steps: the table gives the set, and the distance from the set's first
// number gives the place in it. Take a set numbered 5 to 8 and id 7, so r = 2. With four separate
// textures that is textures[2], sub-resource 0; with one array of four slices it is textures[0],
// sub-resource 2.
bool D3D11FrameAllocator::FindFrame(mfxMemId mid, FrameRef* frame) {
    uint64_t number = 0;
    mfxU8 access = 0;
    DecodeMemId(mid, &number, &access);
    // Numbers start at 1, so 0 is never a frame and number n sits at index n - 1.
    if (number == 0 || number - 1 >= m_SetByMemId.size()) return false;
    D3D11TextureSet* set = m_SetByMemId[number - 1];
    if (set == nullptr || !set->inUse || set->memIds.empty() || set->textures.empty()) return false;

    const uint64_t first = reinterpret_cast<uintptr_t>(set->memIds.front());
    const uint64_t r = number - first;
    frame->set = set;
    frame->resource = set->textures[r % set->textures.size()];
    frame->subresource = static_cast<UINT>(r / set->textures.size());
    // The staging list is empty for plain buffers and mapped textures; the null result is how
    // LockFrame and UnlockFrame recognise them.
    frame->staging = r < set->stagingTextures.size() ? set->stagingTextures[r] : nullptr;
    frame->mapped = set->mapped;
    frame->read = access == 0 || (access & kAccessRead) != 0;
    frame->write = access == 0 || (access & kAccessWrite) != 0;
    return true;
}

// Builds the whole set in a local variable and moves it into the list only when every resource
// exists, so a failure half way leaves the list and the numbering as they were.
mfxStatus D3D11FrameAllocator::AllocImpl(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) {
    if (request == nullptr || response == nullptr) return MFX_ERR_NULL_PTR;
    if (m_Params.pD3D11Device == nullptr) return MFX_ERR_NOT_INITIALIZED;
    const mfxFrameInfo& info = request->Info;
    const DXGI_FORMAT format = FourCCToDXGIFormat(info.FourCC);
    if (format == DXGI_FORMAT_UNKNOWN) {
        platform::ConsolePrintf(L"D3D11 Allocator: invalid fourcc is provided (%#X), exitting\n", info.FourCC);
        return MFX_ERR_UNSUPPORTED;
    }
    const mfxU16 count = request->NumFrameSuggested;
    ID3D11Device* device = m_Params.pD3D11Device;
    D3D11TextureSet set;
    // Whatever this request made is given back unless the set is kept.
    struct Undo {
        D3D11TextureSet& set;
        bool keep = false;
        ~Undo() {
            if (!keep) ReleaseSet(set);
        }
    } undo{set};

    if (info.FourCC == MFX_FOURCC_P8) {
        // Plain buffers, one per frame.
        D3D11_BUFFER_DESC desc{};
        // One byte per pixel: 1920 x 1088 gives a buffer of 2088960 bytes.
        desc.ByteWidth = static_cast<UINT>(info.Width) * info.Height;
        desc.Usage = D3D11_USAGE_STAGING;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        desc.MiscFlags = 0;
        desc.StructureByteStride = 0;
        for (mfxU16 i = 0; i < count; ++i) {
            ID3D11Buffer* buffer = nullptr;
            if (FAILED(device->CreateBuffer(&desc, nullptr, &buffer)) || buffer == nullptr) return MFX_ERR_MEMORY_ALLOC;
            set.textures.push_back(buffer);
        }
    } else {
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = info.Width;
        desc.Height = info.Height;
        desc.MipLevels = 1;
        // With a single texture each frame is one array slice. There is one mip level, so the
        // slice number is also the sub-resource index that FindFrame computes.
        desc.ArraySize = m_Params.bSingleTexture ? count : 1;
        desc.Format = format;
        desc.SampleDesc = {1, 0};
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.CPUAccessFlags = 0;
        desc.MiscFlags = m_Params.textureMiscFlags | D3D11_RESOURCE_MISC_SHARED;
        desc.BindFlags = D3D11_BIND_DECODER;

        const bool renderTargetFormat = format == DXGI_FORMAT_B8G8R8A8_UNORM ||
                                        format == DXGI_FORMAT_R10G10B10A2_UNORM ||
                                        format == DXGI_FORMAT_R16G16B16A16_UNORM;
        // Render target binding replaces the decoder binding here instead of joining it. Such
        // arrays may have at most two slices, so a single-texture request for three or more frames
        // fails.
        if (((request->Type & MFX_MEMTYPE_FROM_VPPIN) && format == DXGI_FORMAT_YUY2) || renderTargetFormat) {
            desc.BindFlags = D3D11_BIND_RENDER_TARGET;
            if (desc.ArraySize > 2) return MFX_ERR_MEMORY_ALLOC;
        }
        // Surfaces the video processor writes to need the render target binding whatever their
        // format, with the same limit on slices.
        if (request->Type & (MFX_MEMTYPE_FROM_VPPOUT | MFX_MEMTYPE_VIDEO_MEMORY_PROCESSOR_TARGET)) {
            desc.BindFlags = D3D11_BIND_RENDER_TARGET;
            if (desc.ArraySize > 2) return MFX_ERR_MEMORY_ALLOC;
        }
        if (request->Type & MFX_MEMTYPE_SHARED_RESOURCE) {
            // Shader access is added to whichever binding was chosen above.
            desc.BindFlags |= D3D11_BIND_SHADER_RESOURCE;
            desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
        }
        if (format == DXGI_FORMAT_P8) desc.BindFlags = 0;
        set.mapped = m_bMapDefaultTextures;
        // Direct3D 11 accepts CPU access on a default-usage texture only where the device reports
        // support for mapping it, which Init has checked.
        if (set.mapped) desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;

        // For 8 frames this is 8 / 8 = 1 texture in array mode and 8 / 1 = 8 otherwise.
        const long long textures = count / desc.ArraySize;
        for (long long i = 0; i < textures; ++i) {
            ID3D11Texture2D* texture = nullptr;
            HRESULT hr = device->CreateTexture2D(&desc, nullptr, &texture);
            if (FAILED(hr) || texture == nullptr) {
                platform::ConsolePrintf(L"CreateTexture2D(%lld) failed, hr = 0x%08lx\n", i, HexOf(hr));
                return MFX_ERR_MEMORY_ALLOC;
            }
            set.textures.push_back(texture);
        }

        // Mapped textures need no staging texture.
        const long long stagingCount = set.mapped ? 0 : count;
        // The description is reused, so size and format match the video textures as the copies
        // require. Staging textures are single-slice even in array mode, one per frame, which lets
        // FindFrame index them by r directly. Staging usage permits no bind flags.
        desc.ArraySize = 1;
        desc.Usage = D3D11_USAGE_STAGING;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        desc.MiscFlags = 0;
        for (long long i = 0; i < stagingCount; ++i) {
            ID3D11Texture2D* staging = nullptr;
            HRESULT hr = device->CreateTexture2D(&desc, nullptr, &staging);
            if (FAILED(hr) || staging == nullptr) {
                platform::ConsolePrintf(L"Create staging texture(%lld) failed hr = 0x%X\n", i,
                                        static_cast<unsigned>(hr));
                return MFX_ERR_MEMORY_ALLOC;
            }
            set.stagingTextures.push_back(staging);
        }
    }

    // Numbering goes on from the last set kept.
    uintptr_t first = 1;
    // After sets of 4 and 3 frames the last id is 7, so the next set starts at 8. A released set
    // still counts, because its ids are kept.
    if (!m_TextureSets.empty() && !m_TextureSets.back().memIds.empty())
        first = reinterpret_cast<uintptr_t>(m_TextureSets.back().memIds.back()) + 1;
    for (mfxU16 i = 0; i < count; ++i) set.memIds.push_back(reinterpret_cast<mfxMemId>(first + i));

    m_TextureSets.push_back(std::move(set));
    // Set only after the move into the list has succeeded, since from then on the list owns the
    // references.
    undo.keep = true;
    D3D11TextureSet* kept = &m_TextureSets.back();
    // Adds one entry per frame in step with the numbering, so that index n - 1 leads to the set of
    // frame n.
    m_SetByMemId.insert(m_SetByMemId.end(), count, kept);
    // The response borrows the set's own id array, which lasts until the set list is cleared.
    response->mids = kept->memIds.data();
    response->NumFrameActual = count;
    return MFX_ERR_NONE;
}

// Maps the frame's own texture, its staging copy or its plain buffer, then fills in the plane
// pointers by format. The mapping stays open until UnlockFrame is called, which should get the
// same id because the access is decoded from it again.
mfxStatus D3D11FrameAllocator::LockFrame(mfxMemId mid, mfxFrameData* ptr) {
    FrameRef frame;
    if (!FindFrame(mid, &frame) || frame.resource == nullptr || m_pDeviceContext == nullptr)
        return MFX_ERR_LOCK_MEMORY;
    if (ptr == nullptr) return MFX_ERR_NULL_PTR;

    D3D11_MAPPED_SUBRESOURCE mapped{};
    HRESULT hr = S_OK;
    DXGI_FORMAT format = DXGI_FORMAT_P8;
    UINT height = 0;
    if (frame.staging == nullptr && !frame.mapped) {
        // A plain buffer.
        hr = m_pDeviceContext->Map(frame.resource, frame.subresource, D3D11_MAP_READ, D3D11_MAP_FLAG_DO_NOT_WAIT,
                                   &mapped);
    } else {
        D3D11_TEXTURE2D_DESC desc{};
        static_cast<ID3D11Texture2D*>(frame.resource)->GetDesc(&desc);
        if (!IsLockableFormat(desc.Format)) return MFX_ERR_LOCK_MEMORY;
        format = desc.Format;
        height = desc.Height;
        if (frame.mapped) {
            // The picture itself, as the access asks for it.
            const D3D11_MAP type = frame.read && frame.write ? D3D11_MAP_READ_WRITE
                                   : frame.write             ? D3D11_MAP_WRITE
                                                             : D3D11_MAP_READ;
            hr = MapTexture(frame.resource, frame.subresource, type, &mapped);
        } else {
            // A write-only lock skips this copy, so the mapped memory then does not hold the
            // frame's current picture.
            if (frame.read)
                m_pDeviceContext->CopySubresourceRegion(frame.staging, 0, 0, 0, 0, frame.resource, frame.subresource,
                                                        nullptr);
            hr = MapTexture(frame.staging, 0, D3D11_MAP_READ, &mapped);
        }
    }
    if (FAILED(hr)) return MFX_ERR_LOCK_MEMORY;

    auto* p = static_cast<mfxU8*>(mapped.pData);
    const mfxU32 rowPitch = mapped.RowPitch;
    // Size in bytes of the first plane, padding included. For NV12 with a pitch of 2048 and a
    // height of 1088 it is 2228224, the offset where the interleaved chroma starts.
    const mfxU32 plane = rowPitch * height;
    switch (format) {
    case DXGI_FORMAT_NV12:
        ptr->Y = p;
        ptr->U = p + plane;
        ptr->V = ptr->U + 1;
        ptr->Pitch = static_cast<mfxU16>(rowPitch);
        break;
    case DXGI_FORMAT_P010:
        ptr->Y = p;
        ptr->U = p + plane;
        // Samples take 16 bits here, so V follows U by two bytes where NV12 needs one.
        ptr->V = ptr->U + 2;
        ptr->Pitch = static_cast<mfxU16>(rowPitch);
        break;
    case DXGI_FORMAT_420_OPAQUE:
        ptr->Y = p;
        ptr->V = p + plane;
        // V comes first, and each chroma plane takes a quarter of the luma plane's size.
        ptr->U = ptr->V + plane / 4;
        ptr->Pitch = static_cast<mfxU16>(rowPitch);
        break;
    case DXGI_FORMAT_YUY2:
        // The bytes repeat as Y U Y V, which puts the first U at offset 1 and the first V at 3.
        ptr->Y = p;
        ptr->U = p + 1;
        ptr->V = p + 3;
        ptr->Pitch = static_cast<mfxU16>(rowPitch);
        break;
    case DXGI_FORMAT_R10G10B10A2_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_AYUV:
        ptr->B = p;
        ptr->G = p + 1;
        ptr->R = p + 2;
        ptr->A = p + 3;
        ptr->Pitch = static_cast<mfxU16>(rowPitch);
        break;
    case DXGI_FORMAT_R16G16B16A16_UNORM:
        ptr->B = p;
        ptr->G = p + 2;
        ptr->R = p + 4;
        ptr->A = p + 6;
        // Eight bytes per pixel can push the pitch past 16 bits, so it is split: 65536 is stored
        // as low 0 and high 1.
        ptr->PitchLow = static_cast<mfxU16>(rowPitch & 0xFFFF);
        ptr->PitchHigh = static_cast<mfxU16>(rowPitch >> 16);
        break;
    case DXGI_FORMAT_R16_UNORM:
    case DXGI_FORMAT_R16_UINT:
    case DXGI_FORMAT_P8:
        ptr->Y = p;
        ptr->U = nullptr;
        ptr->V = nullptr;
        ptr->Pitch = static_cast<mfxU16>(rowPitch);
        break;
    default: break;
    }
    return MFX_ERR_NONE;
}

HRESULT D3D11FrameAllocator::MapTexture(ID3D11Resource* resource, UINT subresource, D3D11_MAP type,
                                        D3D11_MAPPED_SUBRESOURCE* mapped) {
    for (;;) {
        const HRESULT hr = m_pDeviceContext->Map(resource, subresource, type, D3D11_MAP_FLAG_DO_NOT_WAIT, mapped);
        // The flag makes Map return at once when the device is busy, and only that result is
        // retried. The call therefore lasts until the device has finished with the texture.
        if (hr == DXGI_ERROR_WAS_STILL_DRAWING) continue;
        if (hr != S_OK) platform::ConsolePrintf(L"ERROR: m_pDeviceContext->Map = 0x%08lx\n", HexOf(hr));
        return hr;
    }
}

mfxStatus D3D11FrameAllocator::UnlockFrame(mfxMemId mid, mfxFrameData* ptr) {
    FrameRef frame;
    if (!FindFrame(mid, &frame) || frame.resource == nullptr || m_pDeviceContext == nullptr)
        return MFX_ERR_LOCK_MEMORY;

    if (frame.staging == nullptr) {
        // A plain buffer, or a mapped texture: nothing to copy.
        m_pDeviceContext->Unmap(frame.resource, frame.subresource);
    } else {
        // The staging texture has to be unmapped before the copy, as a mapped resource cannot be a
        // copy source. A read-only lock skips the copy and leaves the video texture as it was.
        m_pDeviceContext->Unmap(frame.staging, 0);
        if (frame.write)
            m_pDeviceContext->CopySubresourceRegion(frame.resource, frame.subresource, 0, 0, 0, frame.staging, 0,
                                                    nullptr);
    }
    // Y, U and V share storage with R, G and B in mfxFrameData, so clearing them covers the RGB
    // layouts as well.
    if (ptr != nullptr) {
        ptr->Pitch = 0;
        ptr->Y = nullptr;
        ptr->U = nullptr;
        ptr->V = nullptr;
        ptr->A = nullptr;
    }
    return MFX_ERR_NONE;
}

mfxStatus D3D11FrameAllocator::GetFrameHDL(mfxMemId mid, mfxHDL* handle) {
    if (handle == nullptr) return MFX_ERR_INVALID_HANDLE;
    FrameRef frame;
    if (!FindFrame(mid, &frame) || frame.resource == nullptr) return MFX_ERR_INVALID_HANDLE;
    // The caller must provide room for two handles, not one. The second carries the sub-resource
    // index as a pointer-sized value, and no reference is added to the resource.
    auto* pair = reinterpret_cast<mfxHDLPair*>(handle);
    pair->first = frame.resource;
    pair->second = reinterpret_cast<mfxHDL>(static_cast<uintptr_t>(frame.subresource));
    return MFX_ERR_NONE;
}

// Releases the whole set that the first id belongs to, not single frames. An empty response
// succeeds with nothing to do, while one whose set is already released fails, because FindFrame
// refuses sets not in use.
mfxStatus D3D11FrameAllocator::ReleaseResponse(mfxFrameAllocResponse* response) {
    if (response == nullptr) return MFX_ERR_NULL_PTR;
    if (response->mids == nullptr || response->NumFrameActual == 0) return MFX_ERR_NONE;
    FrameRef frame;
    if (!FindFrame(response->mids[0], &frame) || frame.resource == nullptr) return MFX_ERR_NULL_PTR;

    ReleaseSet(*frame.set);
    // While another set is in use the list and table must stay, since its frame numbers are
    // positions in that table.
    for (const D3D11TextureSet& set : m_TextureSets)
        if (set.inUse) return MFX_ERR_NONE;
    // None is left in use: numbering starts again at 1.
    m_TextureSets.clear();
    m_SetByMemId.clear();
    return MFX_ERR_NONE;
}
