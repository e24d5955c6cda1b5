// The stand-alone encoder's pipeline for region encoding: every picture is encoded by
// several Media SDK sessions at once, one software session per region (the record's
// slice count), each with its own HEVC encoder. With more than one region each
// encoder is given the HEVC region buffer with its own region id, so that it codes
// that slice of the picture; all regions receive the same whole picture, and their
// coded slices are written one after another, region 0 first, to the same output
// files. The bit rate is shared equally among the regions.
//
// The parameter set-up, surfaces, writers and summary are those of CEncodingPipeline;
// the initialisation, the allocator, the component reset, the file loop and the close
// are this class's own, and the per-region objects live in a CResourcesPool. The
// stand-alone driver initialises it through the Init of its own slot.
//
// Everything runs on the caller's thread; the regions are served one after another,
// region 0 first, and their sessions encode in parallel inside the runtime between a
// submission and the synchronisation of its task.
#pragma once

#include <mfx/mfxvideo++.h>

#include "msdk/qsv/CEncodingPipeline.h"
#include "msdk/tools/pipelines/CResourcesPool.h"

class CRegionEncodingPipeline : public CEncodingPipeline {
public:
    // An empty resource pool and the header of the region buffer.
    CRegionEncodingPipeline();
    // Closes; the pool's records go with it.
    ~CRegionEncodingPipeline() override;

    // Encodes the whole input: each picture submitted to every region's encoder, then
    // the encoders drained. The slices reach the writers as the regions' tasks are
    // synchronised, region by region.
    mfxStatus Run() override;
    // Prints the picture count and the encode rate (with output files), then releases
    // everything Init made; safe to call again and after a failed Init.
    void Close() override;
    // (Re)builds frames, the regions' encoders (each on its own slice), the VPP and the
    // regions' task pools.
    mfxStatus ResetMFXComponents(PipelineParams* pParams) override;
    // The base parameters with the bit rate divided among the regions, one task per
    // region and no B frames; the region buffer with several regions.
    mfxStatus InitMfxEncParams(PipelineParams* pParams) override;
    // The frame allocator (for Direct3D memory on a device whose handle the regions'
    // software sessions do not take), registered with every region's session.
    mfxStatus CreateAllocator() override;
    // Region 0's session and encoder; the base pipeline's own (empty ones) while the
    // pool has no regions.
    MFXVideoSession* GetFirstSession() override;
    MFXVideoENCODE* GetFirstEncoder() override;

    // The region pipeline's initialisation from the record: reader, writers, one
    // software session per slice with its plug-in, allocator, parameters, encoders and
    // task pools. The slice count 0 becomes 1 in the record; an all-zero plug-in UID
    // becomes the codec's default software encoder plug-in in the record. A hardware
    // library is refused with MFX_ERR_UNSUPPORTED. What a failing step leaves is
    // released by Close.
    virtual mfxStatus Init(PipelineParams* pParams);

protected:
    // One submission of `surface` (null: an empty one that drains the encoder) to
    // region `regId`'s encoder into `task`, repeated as the encoder asks; *ticks is the
    // time the last attempt took. Sets *fatal when it failed with a line of Run's own.
    mfxStatus SubmitToRegion(int regId, mfxFrameSurface1* surface, sTask* task, mfxI64* ticks, bool* fatal);

    mfxI64 m_nEncodeTicks;  // per picture the longest submission among the regions, summed
    CResourcesPool m_resources;
    mfxExtHEVCRegion m_HevcRegion;
};
