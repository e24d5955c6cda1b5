// The five exported factories.
#include <new>

#include "Tovimar.h"
#include "convert/CFFMpegBGR24Scale.h"
#include "convert/CFFMpegImageScale.h"
#include "convert/CFFMpegPCMStreamMix.h"
#include "convert/CFFMpegPaletteHelper.h"
#include "instance/CTovimar.h"
#include "platform/IppCore.h"

using namespace TovimarInterface;

TOVIMAR_API void CreateFFMpegBGR24Scale(IFFMpegBGR24Scale** out) {
    // The nothrow form turns a failed allocation into a null *out, which the caller must test;
    // with a null out nothing is created.
    if (out) *out = new (std::nothrow) CFFMpegBGR24Scale();
}

TOVIMAR_API void CreateTovimarInstance(ITovimar** out) {
    // Fetched before the null check, so even a call with a null out reaches Instance().
    CTovimar& instance = CTovimar::Instance();
    if (out == nullptr) return;
    // Runs before the caller receives the pointer, and again on each later call with a non-null
    // out.
    IppInitCpuDispatch();
    *out = &instance;
}

TOVIMAR_API void CreateFFMpegImageScale(IFFMpegImageScale** out) {
    if (out) *out = new (std::nothrow) CFFMpegImageScale();
}

TOVIMAR_API void CreateFFMpegPCMStreamMix(IFFMpegPCMStreamMix** out) {
    if (out) *out = new (std::nothrow) CFFMpegPCMStreamMix();
}

TOVIMAR_API void CreateFFMpegPaletteHelper(IFFMpegPaletteHelper** out) {
    if (out) *out = new (std::nothrow) CFFMpegPaletteHelper();
}
