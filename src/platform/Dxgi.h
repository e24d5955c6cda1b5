// DXGI as the Direct3D 11 code of the library uses it: a factory that enumerates
// adapters, the DXGI side of a device, the formats and swap-chain descriptions.
// This is the library's own stand-in, working in CPU memory (see D3DStandIn.h).
#pragma once

#include "platform/WinTypes.h"

// The numbers are those of the system's DXGI_FORMAT, so values stored or compared as plain
// integers keep their meaning. Add new formats with their system number, not the next free one.
enum DXGI_FORMAT : UINT {
    DXGI_FORMAT_UNKNOWN = 0,
    DXGI_FORMAT_R16G16B16A16_UNORM = 11,
    DXGI_FORMAT_R10G10B10A2_UNORM = 24,
    DXGI_FORMAT_R8G8B8A8_UNORM = 28,
    DXGI_FORMAT_R16_UNORM = 56,
    DXGI_FORMAT_R16_UINT = 57,
    DXGI_FORMAT_B8G8R8A8_UNORM = 87,
    DXGI_FORMAT_AYUV = 100,
    DXGI_FORMAT_NV12 = 103,
    DXGI_FORMAT_P010 = 104,
    DXGI_FORMAT_420_OPAQUE = 106,
    DXGI_FORMAT_YUY2 = 107,
    DXGI_FORMAT_P8 = 113,
};

// The top bit is set, so as signed HRESULTs these are negative and FAILED() is true for them.
constexpr HRESULT DXGI_ERROR_INVALID_CALL = static_cast<HRESULT>(0x887A0001u);
constexpr HRESULT DXGI_ERROR_NOT_FOUND = static_cast<HRESULT>(0x887A0002u);
// Also counts as a failure for FAILED(), although it only means "try again later". Code that polls
// a non-blocking map must test for it before its general error path.
constexpr HRESULT DXGI_ERROR_WAS_STILL_DRAWING = static_cast<HRESULT>(0x887A000Au);

constexpr UINT DXGI_USAGE_RENDER_TARGET_OUTPUT = 0x20;
constexpr UINT DXGI_SWAP_EFFECT_DISCARD = 0;
constexpr UINT DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH = 2;

struct DXGI_SAMPLE_DESC {
    UINT Count;
    UINT Quality;
};

struct DXGI_RATIONAL {
    UINT Numerator;
    UINT Denominator;
};

struct DXGI_MODE_DESC {
    UINT Width;
    UINT Height;
    DXGI_RATIONAL RefreshRate;
    DXGI_FORMAT Format;
    UINT ScanlineOrdering;
    UINT Scaling;
};

// Size, format and refresh rate sit in the nested BufferDesc, and the window is part of the
// description.
struct DXGI_SWAP_CHAIN_DESC {
    DXGI_MODE_DESC BufferDesc;
    DXGI_SAMPLE_DESC SampleDesc;
    UINT BufferUsage;
    UINT BufferCount;
    HWND OutputWindow;
    BOOL Windowed;
    UINT SwapEffect;
    UINT Flags;
};

// Here size and format are direct members, and there is no window, windowed flag or refresh rate,
// so code filling both descriptions cannot share assignments.
struct DXGI_SWAP_CHAIN_DESC1 {
    UINT Width;
    UINT Height;
    DXGI_FORMAT Format;
    BOOL Stereo;
    DXGI_SAMPLE_DESC SampleDesc;
    UINT BufferUsage;
    UINT BufferCount;
    UINT Scaling;
    UINT SwapEffect;
    UINT AlphaMode;
    UINT Flags;
};

// Description holds at most 127 characters plus the terminating zero.
struct DXGI_ADAPTER_DESC1 {
    wchar_t Description[128];
    UINT VendorId;
    UINT DeviceId;
    UINT64 DedicatedVideoMemory;
};

// Adds no methods to IUnknown; it keeps the inheritance chain that callers' pointer conversions
// rely on.
struct IDXGIObject : IUnknown {};

struct IDXGIAdapter : IDXGIObject {};

struct IDXGIAdapter1 : IDXGIAdapter {
    virtual HRESULT GetDesc1(DXGI_ADAPTER_DESC1* desc) = 0;
};

struct IDXGIFactory : IDXGIObject {
    // Indexes start at 0; DXGI callers usually count upwards until they get DXGI_ERROR_NOT_FOUND.
    virtual HRESULT EnumAdapters(UINT index, IDXGIAdapter** adapter) = 0;
};

struct IDXGIFactory1 : IDXGIFactory {
    virtual HRESULT EnumAdapters1(UINT index, IDXGIAdapter1** adapter) = 0;
    virtual BOOL IsCurrent() = 0;
};

// Has the same methods as IDXGIFactory1 and differs only in type and identifier.
struct IDXGIFactory2 : IDXGIFactory1 {};

struct IDXGIDevice : IDXGIObject {
    // Yields the base adapter type; GetDesc1 needs a further QueryInterface for IDXGIAdapter1.
    virtual HRESULT GetAdapter(IDXGIAdapter** adapter) = 0;
};

// {50C83A1C-E072-4C48-87B0-3630FA36A6D0}
constexpr GUID IID_IDXGIFactory2 = {0x50C83A1C, 0xE072, 0x4C48, {0x87, 0xB0, 0x36, 0x30, 0xFA, 0x36, 0xA6, 0xD0}};
// The stand-in's own identifiers for the other interfaces.
constexpr GUID IID_IDXGIObject = {0x7A3C0001, 0x5D1E, 0x4B7A, {0x9E, 0x10, 0x54, 0x6F, 0x76, 0x69, 0x6D, 0x01}};
// QueryInterface tells interfaces apart by these values alone, so each must stay unique.
constexpr GUID IID_IDXGIAdapter = {0x7A3C0002, 0x5D1E, 0x4B7A, {0x9E, 0x10, 0x54, 0x6F, 0x76, 0x69, 0x6D, 0x02}};
constexpr GUID IID_IDXGIAdapter1 = {0x7A3C0003, 0x5D1E, 0x4B7A, {0x9E, 0x10, 0x54, 0x6F, 0x76, 0x69, 0x6D, 0x03}};
constexpr GUID IID_IDXGIFactory = {0x7A3C0004, 0x5D1E, 0x4B7A, {0x9E, 0x10, 0x54, 0x6F, 0x76, 0x69, 0x6D, 0x04}};
constexpr GUID IID_IDXGIFactory1 = {0x7A3C0005, 0x5D1E, 0x4B7A, {0x9E, 0x10, 0x54, 0x6F, 0x76, 0x69, 0x6D, 0x05}};
constexpr GUID IID_IDXGIDevice = {0x7A3C0006, 0x5D1E, 0x4B7A, {0x9E, 0x10, 0x54, 0x6F, 0x76, 0x69, 0x6D, 0x06}};

// Creates the factory; `riid` may name IDXGIFactory, IDXGIFactory1 or IDXGIFactory2.
HRESULT CreateDXGIFactory(REFIID riid, void** factory);
