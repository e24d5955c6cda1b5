// Direct3D 9Ex as the library's Direct3D 9 device and frame allocator use it: the
// Direct3D object with its overlay extension, a device with present parameters and a
// back buffer, and surfaces that lock for the CPU.
// This is the library's own stand-in, working in CPU memory (see D3DStandIn.h).
#pragma once

#include "platform/WinTypes.h"

// A YUV FourCC is used unchanged as a format.
typedef DWORD D3DFORMAT;
// Small numbers and FourCCs share this type without clashing: four printable characters pack to at
// least 0x20202020, far above the numbers listed here.
constexpr D3DFORMAT D3DFMT_UNKNOWN = 0;
constexpr D3DFORMAT D3DFMT_R8G8B8 = 20;
// The name lists the channels from the highest bits down, so on a little-endian processor the
// bytes in memory run blue, green, red, alpha.
constexpr D3DFORMAT D3DFMT_A8R8G8B8 = 21;
constexpr D3DFORMAT D3DFMT_X8R8G8B8 = 22;
constexpr D3DFORMAT D3DFMT_A2R10G10B10 = 35;
constexpr D3DFORMAT D3DFMT_A16B16G16R16 = 36;
constexpr D3DFORMAT D3DFMT_P8 = 41;

// Packs the first character into the lowest byte: 'N', 'V', '1', '2' gives 0x3231564E. Going
// through unsigned char matters where char is signed, because a character above 0x7F would
// otherwise extend its sign over the higher bytes.
constexpr D3DFORMAT D3DMakeFourCC(char a, char b, char c, char d) {
    return static_cast<DWORD>(static_cast<unsigned char>(a)) | (static_cast<DWORD>(static_cast<unsigned char>(b)) << 8) |
           (static_cast<DWORD>(static_cast<unsigned char>(c)) << 16) |
           (static_cast<DWORD>(static_cast<unsigned char>(d)) << 24);
}

// Starts at 1, so a zero-filled D3DCAPS9 names no device type.
enum D3DDEVTYPE : UINT {
    D3DDEVTYPE_HAL = 1,
    D3DDEVTYPE_REF = 2,
};

enum D3DPOOL : UINT {
    D3DPOOL_DEFAULT = 0,
    D3DPOOL_MANAGED = 1,
    D3DPOOL_SYSTEMMEM = 2,
};

enum D3DRESOURCETYPE : UINT {
    D3DRTYPE_SURFACE = 1,
};

enum D3DMULTISAMPLE_TYPE : UINT {
    D3DMULTISAMPLE_NONE = 0,
};

// Starts at 1: zero-filled present parameters hold no valid swap effect until one is chosen.
enum D3DSWAPEFFECT : UINT {
    D3DSWAPEFFECT_DISCARD = 1,
    D3DSWAPEFFECT_FLIP = 2,
    D3DSWAPEFFECT_COPY = 3,
    D3DSWAPEFFECT_OVERLAY = 4,
};

enum D3DBACKBUFFER_TYPE : UINT {
    D3DBACKBUFFER_TYPE_MONO = 0,
};

enum D3DTEXTUREFILTERTYPE : UINT {
    D3DTEXF_NONE = 0,
    D3DTEXF_POINT = 1,
    D3DTEXF_LINEAR = 2,
};

// Even the unrotated case is 1, so passing 0 does not mean "no rotation".
enum D3DDISPLAYROTATION : UINT {
    D3DDISPLAYROTATION_IDENTITY = 1,
};

// A bit for D3DPRESENT_PARAMETERS::Flags; Direct3D lets the CPU lock a back buffer only when it
// was created with this.
constexpr DWORD D3DPRESENTFLAG_LOCKABLE_BACKBUFFER = 0x1;
constexpr DWORD D3DPRESENTFLAG_VIDEO = 0x10;
// Goes into PresentationInterval and makes Present go ahead without waiting for the vertical
// retrace.
constexpr UINT D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;
// The D3DCREATE values are bits for behaviorFlags of CreateDeviceEx; the three together give 0x26.
constexpr DWORD D3DCREATE_FPU_PRESERVE = 0x2;
// Makes Direct3D guard the device's calls with a lock, needed when several threads use one device.
constexpr DWORD D3DCREATE_MULTITHREADED = 0x4;
constexpr DWORD D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
// Tested in D3DCAPS9::Caps. It has the same value as D3DLOCK_NOSYSLOCK, which belongs in
// LockRect's flags, so the compiler will not notice if the two are swapped.
constexpr DWORD D3DCAPS_OVERLAY = 0x800;
constexpr DWORD D3DLOCK_NOSYSLOCK = 0x800;
// For a LockRect caller that only reads; nothing may be written through pBits then.
constexpr DWORD D3DLOCK_READONLY = 0x10;
constexpr DWORD D3DCLEAR_TARGET = 0x1;
// Direct3DCreate9Ex answers a different version with D3DERR_NOTAVAILABLE.
constexpr UINT D3D_SDK_VERSION = 32;

typedef DWORD D3DCOLOR;

// The top bit makes these codes negative as an HRESULT, which is what FAILED tests; the cast is
// there because the unsigned literal does not fit the signed type.
constexpr HRESULT D3DERR_DEVICELOST = static_cast<HRESULT>(0x88760868u);
// Unlike D3DERR_DEVICELOST, this says that the device can be reset now.
constexpr HRESULT D3DERR_DEVICENOTRESET = static_cast<HRESULT>(0x88760869u);
constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086Cu);
constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086Au);

// CreateDeviceEx and ResetEx take this through a non-const pointer and may change it, so set the
// fields again before reuse instead of relying on earlier values.
struct D3DPRESENT_PARAMETERS {
    UINT BackBufferWidth;
    UINT BackBufferHeight;
    D3DFORMAT BackBufferFormat;
    UINT BackBufferCount;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    D3DSWAPEFFECT SwapEffect;
    HWND hDeviceWindow;
    BOOL Windowed;
    BOOL EnableAutoDepthStencil;
    // Counts only while EnableAutoDepthStencil is nonzero.
    D3DFORMAT AutoDepthStencilFormat;
    DWORD Flags;
    UINT FullScreen_RefreshRateInHz;
    UINT PresentationInterval;
};

struct D3DDISPLAYMODEEX {
    // The size of this structure in bytes, set by the caller before the structure is passed.
    UINT Size;
    UINT Width;
    UINT Height;
    UINT RefreshRate;
    D3DFORMAT Format;
    UINT ScanLineOrdering;
};

struct D3DSURFACE_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    UINT Width;
    UINT Height;
};

struct D3DLOCKED_RECT {
    // Bytes from one row to the next, possibly more than the width needs. Row y starts at pBits +
    // y * Pitch: with a pitch of 2048, row 3 starts at byte 6144.
    INT Pitch;
    void* pBits;
};

// The capabilities the library reads.
struct D3DCAPS9 {
    D3DDEVTYPE DeviceType;
    UINT AdapterOrdinal;
    // Bit set; D3DCAPS_OVERLAY is looked up here.
    DWORD Caps;
};

struct D3DOVERLAYCAPS {
    UINT Caps;
    UINT MaxOverlayDisplayWidth;
    UINT MaxOverlayDisplayHeight;
};

// Declared ahead because a resource refers to its device and the device's methods refer to
// surfaces.
struct IDirect3DDevice9;

struct IDirect3DResource9 : IUnknown {
    virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
};

struct IDirect3DSurface9 : IDirect3DResource9 {
    virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
    // A null rect locks the whole surface; otherwise pBits points at the rectangle's top-left
    // pixel. The pointer is good until UnlockRect, which must follow a successful lock.
    virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    virtual HRESULT UnlockRect() = 0;
};

struct IDirect3DDevice9 : IUnknown {
    // Tells a lost device that must still wait (D3DERR_DEVICELOST) from one that is ready to be
    // reset (D3DERR_DEVICENOTRESET).
    virtual HRESULT TestCooperativeLevel() = 0;
    virtual HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                  IDirect3DSurface9** backBuffer) = 0;
    // Null rectangles stand for the whole source and the whole destination; a null window override
    // means the window from the present parameters.
    virtual HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                            const void* dirtyRegion) = 0;
    // A count of 0 with null rects clears the whole target. With D3DCLEAR_TARGET alone, z and
    // stencil have no effect.
    virtual HRESULT Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z,
                          DWORD stencil) = 0;
    // Scales when the two rectangles differ in size, and the filter decides how; a null rectangle
    // means the whole surface.
    virtual HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                                const RECT* destRect, D3DTEXTUREFILTERTYPE filter) = 0;
};

struct IDirect3DDevice9Ex : IDirect3DDevice9 {
    // The mode describes a full-screen display, so it is null when Windowed is set.
    virtual HRESULT ResetEx(D3DPRESENT_PARAMETERS* presentParams, D3DDISPLAYMODEEX* fullscreenMode) = 0;
};

struct IDirect3D9 : IUnknown {
    virtual UINT GetAdapterCount() = 0;
    virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) = 0;
};

struct IDirect3D9Ex : IDirect3D9 {
    virtual HRESULT CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                                   D3DPRESENT_PARAMETERS* presentParams, D3DDISPLAYMODEEX* fullscreenMode,
                                   IDirect3DDevice9Ex** device) = 0;
};

// Derives from IUnknown and not from IDirect3D9Ex, so it is reached through QueryInterface with
// its own identifier and not by a cast.
struct IDirect3D9ExOverlayExtension : IUnknown {
    virtual HRESULT CheckDeviceOverlayType(UINT adapter, D3DDEVTYPE type, UINT overlayWidth, UINT overlayHeight,
                                           D3DFORMAT overlayFormat, D3DDISPLAYMODEEX* displayMode,
                                           D3DDISPLAYROTATION rotation, D3DOVERLAYCAPS* overlayCaps) = 0;
};

// {187AEB13-AAF5-4C59-876D-E059088C0DF8}
constexpr GUID IID_IDirect3D9ExOverlayExtension = {
    0x187AEB13, 0xAAF5, 0x4C59, {0x87, 0x6D, 0xE0, 0x59, 0x08, 0x8C, 0x0D, 0xF8}};
// The stand-in's own identifiers for the other interfaces.
constexpr GUID IID_IDirect3D9 = {0x7A3C0201, 0x5D1E, 0x4B7A, {0x9E, 0x10, 0x54, 0x6F, 0x76, 0x69, 0x6D, 0x21}};
// The first field's low half is 02xx here and 01xx for the Direct3D 11 interfaces, which keeps the
// two sets apart.
constexpr GUID IID_IDirect3D9Ex = {0x7A3C0202, 0x5D1E, 0x4B7A, {0x9E, 0x10, 0x54, 0x6F, 0x76, 0x69, 0x6D, 0x22}};
constexpr GUID IID_IDirect3DDevice9 = {0x7A3C0203, 0x5D1E, 0x4B7A, {0x9E, 0x10, 0x54, 0x6F, 0x76, 0x69, 0x6D, 0x23}};
constexpr GUID IID_IDirect3DDevice9Ex = {0x7A3C0204, 0x5D1E, 0x4B7A, {0x9E, 0x10, 0x54, 0x6F, 0x76, 0x69, 0x6D, 0x24}};
constexpr GUID IID_IDirect3DSurface9 = {0x7A3C0205, 0x5D1E, 0x4B7A, {0x9E, 0x10, 0x54, 0x6F, 0x76, 0x69, 0x6D, 0x25}};

// A null direct3D gives D3DERR_INVALIDCALL; other failures leave null in the pointer it addresses.
HRESULT Direct3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex** direct3D);
