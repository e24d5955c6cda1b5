// What one region of the region-encoding pipeline works with: its own Media SDK
// session, the encoder on it, the encoder plug-in loaded into it and the task pool whose
// tasks are synchronised on it.
#pragma once

#include <cstddef>

#include <mfx/mfxvideo++.h>

#include "msdk/qsv/CEncTaskPool.h"

class PluginLoader;

struct RegionResources {
    RegionResources() = default;
    // Closes the task pool, then the session. The encoder and the plug-in loader are
    // not deleted here: CResourcesPool::CloseAll releases them before the session.
    ~RegionResources();
    RegionResources(const RegionResources&) = delete;
    RegionResources& operator=(const RegionResources&) = delete;

    MFXVideoSession Session;                // the region's session; closed when destroyed
    MFXVideoENCODE* pEncoder = nullptr;     // owned; null until CResourcesPool::CreateEncoders
    PluginLoader* pPluginLoader = nullptr;  // owned; null while no plug-in is loaded
    CEncTaskPool TaskPool;
};
