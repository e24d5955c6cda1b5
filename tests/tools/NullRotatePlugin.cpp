// A plug-in library whose "mfxCreateGenericPlugin" makes no plug-in: the rotation
// pipeline must refuse it before it opens anything.
#include <cstddef>

#include <mfx/mfxplugin++.h>

extern "C" __attribute__((visibility("default"))) MFXGenericPlugin* mfxCreateGenericPlugin() { return nullptr; }
