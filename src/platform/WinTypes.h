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
