// The request for an encoder plug-in inside the pipeline's parameter record.
#pragma once

#include <cstddef>
#include <cstring>

#include <mfx/mfxplugin.h>

struct PluginParams {
    // Load types: 2 loads from `path`; any other value loads by `uid`.
    static constexpr mfxU32 kLoadByUid = 1;
    static constexpr mfxU32 kLoadByPath = 2;
    static constexpr size_t kPathSize = 1024;

    PluginParams() {
        std::memset(&uid, 0, sizeof(uid));
        std::memset(path, 0, sizeof(path));
    }

    // The plug-in to load by identifier; all zero when none is given, in which case the
    // pipeline writes the codec's default encoder plug-in here.
    mfxPluginUID uid;
    // File of a plug-in to load by path, zero-terminated.
    char path[kPathSize];
    mfxU32 loadType = 0;
};
