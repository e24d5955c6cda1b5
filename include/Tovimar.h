// Everything a host compiles against: the interfaces, the open-parameter block,
// the callback types and the five exported factories.
#pragma once

#include "IFFMpegBGR24Scale.h"
#include "IFFMpegImageScale.h"
#include "IFFMpegPCMStreamMix.h"
#include "IFFMpegPaletteHelper.h"
#include "ITovimar.h"
#include "TovimarCallbacks.h"
#include "TovimarOpenParams.h"
#include "TovimarTypes.h"

#if defined(TOVIMAR_BUILDING_LIBRARY)
#define TOVIMAR_API extern "C" __attribute__((visibility("default")))
#else
#define TOVIMAR_API extern "C"
#endif

TOVIMAR_API void CreateFFMpegBGR24Scale(TovimarInterface::IFFMpegBGR24Scale** out);
TOVIMAR_API void CreateTovimarInstance(TovimarInterface::ITovimar** out);
TOVIMAR_API void CreateFFMpegImageScale(TovimarInterface::IFFMpegImageScale** out);
TOVIMAR_API void CreateFFMpegPCMStreamMix(TovimarInterface::IFFMpegPCMStreamMix** out);
TOVIMAR_API void CreateFFMpegPaletteHelper(TovimarInterface::IFFMpegPaletteHelper** out);

// Function-pointer types for hosts that load the library with dlopen.
typedef void (*PFN_CreateFFMpegBGR24Scale)(TovimarInterface::IFFMpegBGR24Scale**);
typedef void (*PFN_CreateTovimarInstance)(TovimarInterface::ITovimar**);
typedef void (*PFN_CreateFFMpegImageScale)(TovimarInterface::IFFMpegImageScale**);
typedef void (*PFN_CreateFFMpegPCMStreamMix)(TovimarInterface::IFFMpegPCMStreamMix**);
typedef void (*PFN_CreateFFMpegPaletteHelper)(TovimarInterface::IFFMpegPaletteHelper**);
