// Callback types the host supplies.
#pragma once

#include <cstdint>

namespace TovimarInterface {

// Receives one failure text; valid only during the call.
typedef void (*ErrorCallback)(const wchar_t* text);

// Receives converted planar audio: `bytes` counts both planes together (bytes/2 each).
typedef void (*PCMSinkCallback)(const uint8_t* left, const uint8_t* right, int bytes, void* context);

}  // namespace TovimarInterface
