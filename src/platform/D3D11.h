// Direct3D 11 as the library's frame allocator and device use it: a device with its
// immediate context, 2-D textures with array slices, buffers, Map/Unmap and
// sub-resource copies, multithread protection of the context, and the one feature
// query the allocator makes (whether default textures can be mapped).
// This is the library's own stand-in, working in CPU memory (see D3DStandIn.h).
#pragma once

#include "platform/Dxgi.h"

// D3D11CreateDevice ties this to its adapter argument: UNKNOWN goes with an explicit adapter,
// HARDWARE with a null one.
enum D3D_DRIVER_TYPE : UINT {
    D3D_DRIVER_TYPE_UNKNOWN = 0,
    D3D_DRIVER_TYPE_HARDWARE = 1,
};

// The top hexadecimal digit is the major version and the next one the minor: 0xa100 is 10.1 and
// 0xb000 is 11.0. A higher level therefore has a larger value, and levels can be compared as
// numbers.
enum D3D_FEATURE_LEVEL : UINT {
    D3D_FEATURE_LEVEL_10_0 = 0xa000,
    D3D_FEATURE_LEVEL_10_1 = 0xa100,
    D3D_FEATURE_LEVEL_11_0 = 0xb000,
    D3D_FEATURE_LEVEL_11_1 = 0xb100,
};

// D3D11CreateDevice answers a different version with E_INVALIDARG.
constexpr UINT D3D11_SDK_VERSION = 7;

// These are alternatives, not bits to combine. In Direct3D, STAGING is the usage for copying data
// back to the CPU, and DYNAMIC is for data the CPU rewrites often.
enum D3D11_USAGE : UINT {
    D3D11_USAGE_DEFAULT = 0,
    D3D11_USAGE_IMMUTABLE = 1,
    D3D11_USAGE_DYNAMIC = 2,
    D3D11_USAGE_STAGING = 3,
};

// Bind flags are single bits for BindFlags and may be combined: 0x8 | 0x20 gives 0x28, a render
// target that shaders can also read.
constexpr UINT D3D11_BIND_SHADER_RESOURCE = 0x8;
constexpr UINT D3D11_BIND_RENDER_TARGET = 0x20;
constexpr UINT D3D11_BIND_DECODER = 0x200;
// Bits for CPUAccessFlags; write and read together give 0x30000.
constexpr UINT D3D11_CPU_ACCESS_WRITE = 0x10000;
constexpr UINT D3D11_CPU_ACCESS_READ = 0x20000;
constexpr UINT D3D11_RESOURCE_MISC_SHARED = 0x2;

// READ_WRITE equals READ | WRITE (1 | 2 = 3), so a test for one direction can mask the value.
enum D3D11_MAP : UINT {
    D3D11_MAP_READ = 1,
    D3D11_MAP_WRITE = 2,
    D3D11_MAP_READ_WRITE = 3,
};
// Goes into Map's mapFlags, not into mapType; it asks Map to return rather than wait for a busy
// resource.
constexpr UINT D3D11_MAP_FLAG_DO_NOT_WAIT = 0x100000;

// The gap at 2 belongs to one-dimensional textures in Direct3D, so TEXTURE2D must keep the value
// 3.
enum D3D11_RESOURCE_DIMENSION : UINT {
    D3D11_RESOURCE_DIMENSION_UNKNOWN = 0,
    D3D11_RESOURCE_DIMENSION_BUFFER = 1,
    D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
};

enum D3D11_FEATURE : UINT {
    D3D11_FEATURE_D3D11_OPTIONS2 = 14,
};

// With MapOnDefaultTextures, a texture of D3D11_USAGE_DEFAULT made with CPU access flags
// maps directly, without a staging texture between the processor and the picture.
struct D3D11_FEATURE_DATA_D3D11_OPTIONS2 {
    BOOL PSSpecifiedStencilRefSupported;
    BOOL TypedUAVLoadAdditionalFormats;
    BOOL ROVsSupported;
    UINT ConservativeRasterizationTier;
    UINT TiledResourcesTier;
    BOOL MapOnDefaultTextures;
    BOOL StandardSwizzle;
    BOOL UnifiedMemoryArchitecture;
};

// Direct3D numbers the sub-resources of such a texture as mip + slice * MipLevels. With 3 mip
// levels, mip 1 of slice 2 is 1 + 2 * 3 = 7; with a single mip level the index is simply the array
// slice.
struct D3D11_TEXTURE2D_DESC {
    UINT Width;
    UINT Height;
    UINT MipLevels;
    UINT ArraySize;
    DXGI_FORMAT Format;
    DXGI_SAMPLE_DESC SampleDesc;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
};

struct D3D11_BUFFER_DESC {
    UINT ByteWidth;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
    UINT StructureByteStride;
};

struct D3D11_SUBRESOURCE_DATA {
    const void* pSysMem;
    // Bytes from the start of one row to the start of the next, which may be more than the pixels
    // of a row take.
    UINT SysMemPitch;
    UINT SysMemSlicePitch;
};

struct D3D11_MAPPED_SUBRESOURCE {
    void* pData;
    // Step between rows with this value, not with one computed from the width, because rows may be
    // padded.
    UINT RowPitch;
    UINT DepthPitch;
};

// The far edges are exclusive: left 0 and right 16 cover 16 columns, numbers 0 to 15. A box for a
// 2-D texture needs front 0 and back 1, since equal edges make it empty.
struct D3D11_BOX {
    UINT left;
    UINT top;
    UINT front;
    UINT right;
    UINT bottom;
    UINT back;
};

// Declared ahead because GetDevice below names it before its definition.
struct ID3D11Device;

struct ID3D11DeviceChild : IUnknown {
    // By COM convention the pointer handed out carries a reference that the caller must release.
    virtual void GetDevice(ID3D11Device** device) = 0;
};

struct ID3D11Resource : ID3D11DeviceChild {
    // Tells a buffer from a texture, so that a holder of the base interface can pick the right
    // derived one.
    virtual void GetType(D3D11_RESOURCE_DIMENSION* dimension) = 0;
};

struct ID3D11Texture2D : ID3D11Resource {
    virtual void GetDesc(D3D11_TEXTURE2D_DESC* desc) = 0;
};

struct ID3D11Buffer : ID3D11Resource {
    virtual void GetDesc(D3D11_BUFFER_DESC* desc) = 0;
};

struct ID3D11DeviceContext : ID3D11DeviceChild {
    // A successful Map must be matched by Unmap with the same resource and sub-resource; the
    // pointer in `mapped` is good only between the two.
    virtual HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType, UINT mapFlags,
                        D3D11_MAPPED_SUBRESOURCE* mapped) = 0;
    virtual void Unmap(ID3D11Resource* resource, UINT subresource) = 0;
    // The position is where the copied region's top-left corner lands in the destination. A null
    // sourceBox stands for the whole source sub-resource.
    virtual void CopySubresourceRegion(ID3D11Resource* destination, UINT destinationSubresource, UINT x, UINT y,
                                       UINT z, ID3D11Resource* source, UINT sourceSubresource,
                                       const D3D11_BOX* sourceBox) = 0;
};

struct ID3D11Device : IUnknown {
    virtual HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                 ID3D11Buffer** buffer) = 0;
    virtual HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                    ID3D11Texture2D** texture) = 0;
    virtual void GetImmediateContext(ID3D11DeviceContext** context) = 0;
    // Fills `data` (of `dataSize` bytes, the feature's structure) for `feature`;
    // E_INVALIDARG for a feature the device does not answer or a size that does not fit.
    virtual HRESULT CheckFeatureSupport(D3D11_FEATURE feature, void* data, UINT dataSize) = 0;
};

struct ID3D10Multithread : IUnknown {
    // Enter and Leave bracket several context calls that must not be interleaved with another
    // thread's; an Enter without its Leave keeps other threads out.
    virtual void Enter() = 0;
    virtual void Leave() = 0;
    // Returns the previous setting.
    virtual BOOL SetMultithreadProtected(BOOL protect) = 0;
    virtual BOOL GetMultithreadProtected() = 0;
};

// {9B7E4E00-342C-4106-A19F-4F2704F689F0}
constexpr GUID IID_ID3D10Multithread = {0x9B7E4E00, 0x342C, 0x4106, {0xA1, 0x9F, 0x4F, 0x27, 0x04, 0xF6, 0x89, 0xF0}};
// The stand-in's own identifiers for the other interfaces.
constexpr GUID IID_ID3D11Device = {0x7A3C0101, 0x5D1E, 0x4B7A, {0x9E, 0x10, 0x54, 0x6F, 0x76, 0x69, 0x6D, 0x11}};
// These identifiers differ from one another only in the first field and the last byte. A new one
// needs its own values, or QueryInterface could not tell two interfaces apart.
constexpr GUID IID_ID3D11DeviceContext = {0x7A3C0102, 0x5D1E, 0x4B7A, {0x9E, 0x10, 0x54, 0x6F, 0x76, 0x69, 0x6D, 0x12}};
constexpr GUID IID_ID3D11DeviceChild = {0x7A3C0103, 0x5D1E, 0x4B7A, {0x9E, 0x10, 0x54, 0x6F, 0x76, 0x69, 0x6D, 0x13}};
constexpr GUID IID_ID3D11Resource = {0x7A3C0104, 0x5D1E, 0x4B7A, {0x9E, 0x10, 0x54, 0x6F, 0x76, 0x69, 0x6D, 0x14}};
constexpr GUID IID_ID3D11Texture2D = {0x7A3C0105, 0x5D1E, 0x4B7A, {0x9E, 0x10, 0x54, 0x6F, 0x76, 0x69, 0x6D, 0x15}};
constexpr GUID IID_ID3D11Buffer = {0x7A3C0106, 0x5D1E, 0x4B7A, {0x9E, 0x10, 0x54, 0x6F, 0x76, 0x69, 0x6D, 0x16}};

// Creates a device on `adapter` (required with D3D_DRIVER_TYPE_UNKNOWN) and its
// immediate context; the first feature level of the list is the one obtained.
HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                          const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, UINT sdkVersion,
                          ID3D11Device** device, D3D_FEATURE_LEVEL* obtainedLevel,
                          ID3D11DeviceContext** immediateContext);
