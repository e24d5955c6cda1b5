// The per-region objects of the region-encoding pipeline, one record per region in
// region order: each region's software session, encoder, encoder plug-in and task pool.
// The pool creates them in stages (sessions, plug-ins, encoders, task pools), hands
// out free tasks while keeping the regions' task pools in step, and releases
// everything in region order.
//
// Keeping in step: when a region's pool has no free task, the oldest task of every
// region's pool, region 0 first, is synchronised, so the coded data of one picture
// reaches the shared writers region by region before any data of the next picture.
#pragma once

#include <memory>

#include <mfx/mfxvideo.h>
#include <mfx/mfxplugin.h>

#include "msdk/tools/pipelines/RegionResources.h"

class CSmplBitstreamWriter;
struct sTask;

class CResourcesPool {
public:
    CResourcesPool() = default;
    // Releases what CloseAll has not (in its order), then the records.
    ~CResourcesPool();
    CResourcesPool(const CResourcesPool&) = delete;
    CResourcesPool& operator=(const CResourcesPool&) = delete;

    // `count` records, each with a software session of at least `minimumVersion`. A
    // pool that has its records already (initialised before, closed or not) refuses
    // with MFX_ERR_INVALID_HANDLE; a session that does not open ends Init with its
    // status, the sessions before it staying open.
    mfxStatus Init(int count, mfxVersion* minimumVersion);
    // An encoder plug-in of `uid` in every region's session: from the file `path`
    // when one is given, else by its UID. MFX_ERR_UNSUPPORTED, with no line of its own,
    // as soon as one region's plug-in does not load; the regions before it keep theirs.
    mfxStatus CreatePlugins(mfxPluginUID uid, const mfxChar* path);
    // An encoder on every region's session.
    mfxStatus CreateEncoders();
    // `tasks` tasks of `bufferSize` bytes in every region's pool, all writing to the
    // same writers.
    mfxStatus InitTaskPools(CSmplBitstreamWriter* writer, mfxU32 tasks, mfxU32 bufferSize,
                            CSmplBitstreamWriter* secondWriter);
    // A free task of region `region` (below the record count). With none free, the
    // oldest task of every region that has one in flight is synchronised first.
    mfxStatus GetFreeTask(int region, sTask** task);
    // For each region in order: its task pool closed, its encoder and plug-in loader
    // deleted, its session closed. The records stay: a closed pool cannot be
    // initialised again.
    void CloseAll();

    // The record of region i; the caller keeps i below m_nCount.
    RegionResources& operator[](int i) { return m_resources[i]; }

    std::unique_ptr<RegionResources[]> m_resources;  // null until Init
    int m_nCount = 0;                                // the number of records (regions)
};
