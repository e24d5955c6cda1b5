// Win32-style types used inside the library. The host-visible ones live in the
// public TovimarTypes.h; this adds what only the library's own code needs.
#pragma once

#include <cstdint>

#include "TovimarTypes.h"

typedef int32_t BOOL;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef uint64_t UINT64;
typedef void* HANDLE;
typedef void* HMODULE;
typedef void* HWND;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

static_assert(sizeof(HRESULT) == 4 && static_cast<HRESULT>(0x887A000Au) < 0, "HRESULT is 32-bit signed");
static_assert(sizeof(ULONG) == 4 && sizeof(DWORD) == 4 && sizeof(UINT) == 4, "32-bit unsigned words");

// Rectangles of the window and Direct3D calls.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
static_assert(sizeof(RECT) == 16, "RECT is four 32-bit values");

constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);

// {00000000-0000-0000-C000-000000000046}
constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

typedef int32_t INT;
