/*
 * Keeps one record per region and takes it through a fixed order of stages: session, plug-in,
 * encoder, task pool. The stages after the first work on the session that Init opened in the same
 * record. A stage stops at its first failure and undoes nothing; CloseAll, which the destructor
 * also runs, releases whatever was reached. While encoding, GetFreeTask ties the regions together
 * by synchronising across all their task pools.
 */
#include "msdk/tools/pipelines/CResourcesPool.h"

#include <cstring>
#include <new>

#include "msdk/common/MsdkStatus.h"
#include "msdk/qsv/PluginLoader.h"

namespace {

constexpr const char* kInit = "CResourcesPool::Init";
constexpr const char* kCreateEncoders = "CResourcesPool::CreateEncoders";
constexpr const char* kInitTaskPools = "CResourcesPool::InitTaskPools";
constexpr const char* kGetFreeTask = "CResourcesPool::GetFreeTask";

// The region encoders are video-encoder plug-ins (MFX_PLUGINTYPE_VIDEO_ENCODE), loaded
// for API version 1 at least.
constexpr mfxU32 kVideoEncodePlugin = 2;
constexpr mfxU32 kPluginVersion = 1;
// The longest plug-in path taken.
constexpr size_t kMaxPathLength = 1024;

}  // namespace

CResourcesPool::~CResourcesPool() { CloseAll(); }

mfxStatus CResourcesPool::Init(int count, mfxVersion* minimumVersion) {
    // CloseAll keeps the array, so this test also turns away a pool that was closed.
    if (m_resources != nullptr) {
        MSDK_APPEND_ERROR_LINE(MFX_ERR_INVALID_HANDLE, kInit, "NULL!=m_resources error");
        return MFX_ERR_INVALID_HANDLE;
    }
    // A negative count gives no array, as a failed allocation does.
    RegionResources* records = count >= 0 ? new (std::nothrow) RegionResources[count] : nullptr;
    // Returning here leaves the count at 0, so CloseAll has nothing to walk.
    MSDK_RETURN_ON_NULL(kInit, records, "m_resources", MFX_ERR_MEMORY_ALLOC);
    m_resources.reset(records);
    // Set before any session opens, so that CloseAll covers the records even when a later session
    // fails.
    m_nCount = count;

    for (int i = 0; i < m_nCount; ++i)
        MSDK_RETURN_ON_FAILURE(kInit, m_resources[i].Session.Init(MFX_IMPL_SOFTWARE, minimumVersion),
                               "m_resources[i].Session.Init");
    return MFX_ERR_NONE;
}

mfxStatus CResourcesPool::CreatePlugins(mfxPluginUID uid, const mfxChar* path) {
    for (int i = 0; i < m_nCount; ++i) {
        RegionResources& region = m_resources[i];
        const mfxSession session = region.Session;
        MFXPlugin* loader;
        if (path != nullptr) {
            const mfxU32 length = static_cast<mfxU32>(strnlen(path, kMaxPathLength));
            loader = LoadPlugin(kVideoEncodePlugin, session, uid, kPluginVersion, path, length);
        } else {
            loader = LoadPlugin(kVideoEncodePlugin, session, uid, kPluginVersion);
        }
        // LoadPlugin has deleted a loader whose plug-in did not load.
        if (loader == nullptr) return MFX_ERR_UNSUPPORTED;
        // Stored at once: the record owns the loader from here, and CloseAll deletes it even if
        // the next region fails.
        region.pPluginLoader = static_cast<PluginLoader*>(loader);
    }
    return MFX_ERR_NONE;
}

mfxStatus CResourcesPool::CreateEncoders() {
    for (int i = 0; i < m_nCount; ++i) {
        RegionResources& region = m_resources[i];
        auto* pEnc = new (std::nothrow) MFXVideoENCODE(region.Session);
        MSDK_RETURN_ON_NULL(kCreateEncoders, pEnc, "pEnc", MFX_ERR_MEMORY_ALLOC);
        region.pEncoder = pEnc;
    }
    return MFX_ERR_NONE;
}

mfxStatus CResourcesPool::InitTaskPools(CSmplBitstreamWriter* writer, mfxU32 tasks, mfxU32 bufferSize,
                                        CSmplBitstreamWriter* secondWriter) {
    for (int i = 0; i < m_nCount; ++i) {
        RegionResources& region = m_resources[i];
        // The task pool is given the address of the record's session; the array is never resized,
        // so that address holds as long as the records do.
        MSDK_RETURN_ON_FAILURE(kInitTaskPools,
                               region.TaskPool.Init(&region.Session, writer, tasks, bufferSize, secondWriter),
                               "m_resources[i].TaskPool.Init");
    }
    return MFX_ERR_NONE;
}

// With two regions and both pools full, region 0's request synchronises the oldest task of region
// 0, then of region 1. Region 1's own request for the same picture then finds a free task at once
// and synchronises nothing.
mfxStatus CResourcesPool::GetFreeTask(int region, sTask** task) {
    CEncTaskPool& pool = m_resources[region].TaskPool;
    const mfxStatus sts = pool.GetFreeTask(task);
    if (sts != MFX_ERR_NOT_FOUND) return sts;

    // The region's pool is full: the oldest task of every pool goes out, region by
    // region. A pool with nothing in flight (its region's last submission failed) has
    // nothing to give and is passed over.
    for (int i = 0; i < m_nCount; ++i) {
        const mfxStatus synced = m_resources[i].TaskPool.SynchronizeFirstTask(nullptr, nullptr, nullptr);
        if (synced == MFX_ERR_NOT_FOUND) continue;
        MSDK_RETURN_ON_FAILURE(kGetFreeTask, synced, "m_resources[i].TaskPool.SynchronizeFirstTask");
    }
    // Asked only once more; whatever this second try answers goes to the caller.
    return pool.GetFreeTask(task);
}

void CResourcesPool::CloseAll() {
    for (int i = 0; i < m_nCount; ++i) {
        RegionResources& region = m_resources[i];
        // Task pool, encoder and loader all depend on the session, so it closes last. The nulled
        // pointers make a repeated call, such as the destructor's after an explicit close, delete
        // nothing twice.
        region.TaskPool.Close();
        delete region.pEncoder;
        region.pEncoder = nullptr;
        delete region.pPluginLoader;
        region.pPluginLoader = nullptr;
        region.Session.Close();
    }
}
