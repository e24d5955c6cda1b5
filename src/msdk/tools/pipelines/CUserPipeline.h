// The stand-alone encoder's file-to-file pipeline that turns every raw frame by 180
// degrees before encoding: a user plug-in takes the place of the VPP stage. Each frame
// is read from the input files into a plug-in input surface, the plug-in writes the
// turned frame into an encoder input surface, and the encoder codes it.
//
// The plug-in is a library loaded at run time from the record's rotation plug-in path
// ("sample_rotate_plugin.dll" unless told otherwise); its export
// "mfxCreateGenericPlugin" takes no argument and returns a new MFXGenericPlugin, which
// is registered with the session as a general plug-in through the Media SDK headers'
// adapter. Everything not overridden here works as in CEncodingPipeline; the base's
// VPP stage, MVC views and frame limit are never used.
//
// One thread drives the pipeline; the plug-in's work runs inside the runtime.
#pragma once

#include <cstddef>
#include <memory>

#include <mfx/mfxplugin++.h>

#include "msdk/qsv/CEncodingPipeline.h"
#include "msdk/qsv/TimeStatistics.h"
#include "msdk/tools/pipelines/RotateParam.h"
#include "msdk/tools/os/VmSystem.h"

class CUserPipeline : public CEncodingPipeline {
public:
    CUserPipeline();
    // Closes (unregistering the plug-in and freeing its library), then the base.
    ~CUserPipeline() override;

    // Loads the plug-in library and makes the plug-in (MFX_ERR_NOT_FOUND when either
    // fails, before any file or session is opened), opens the input files, the output
    // writers and the session, sets up the encoder, both surface pools and the task
    // pool, then registers the plug-in, initialises it and tells it the angle. What a
    // failing step leaves is released by Close.
    virtual mfxStatus Init(PipelineParams* pParams);
    using CEncodingPipeline::Init;
    // The plug-in's video parameters (NV12 in and out at the source size) and angle.
    virtual mfxStatus InitRotateParam(PipelineParams* pInParams);

    // Every input frame through the plug-in and the encoder, the coded frames to the
    // writers, until the input ends after the minimum encoding time; then the encoder
    // drained and the last tasks synchronised.
    mfxStatus Run() override;
    // Unregisters the plug-in while the session is still open, closes the base, then
    // deletes the plug-in and frees its library. Safe to call again.
    void Close() override;
    // (Re)starts the encoder, both surface pools and the task pool; the plug-in stays
    // registered with its parameters.
    mfxStatus ResetMFXComponents(PipelineParams* pParams) override;
    // The rotation notices, then the base summary.
    void PrintInfo() override;
    // The encoder's input surfaces and the plug-in's input surfaces.
    mfxStatus AllocFrames() override;
    void DeleteFrames() override;
    // The memory buffer's frames into the plug-in input surfaces.
    mfxStatus FillBuffers() override;

protected:
    using CreatePluginFunction = MFXGenericPlugin* (*)();

    // One submission of `surface` (null: an empty one that drains the encoder) into
    // `task`, repeated as the encoder asks; the status that ends the repetition. Sets
    // *fatal when a buffer enlargement failed (with Run's line), after which Run
    // returns at once.
    mfxStatus EncodeStep(mfxFrameSurface1* surface, sTask* task, bool* fatal);
    // The plug-in's task from `input` into `output`, again after 1 ms while the device
    // is busy.
    mfxStatus ProcessStep(mfxFrameSurface1* input, mfxFrameSurface1* output, mfxSyncPoint* syncPoint);

    VmModuleHandle m_PluginModule;
    std::unique_ptr<MFXGenericPlugin> m_pusrPlugin;
    std::unique_ptr<mfxFrameSurface1[]> m_pPluginSurfaces;  // m_PluginAllocResponse.NumFrameActual of them
    mfxFrameAllocResponse m_PluginAllocResponse;
    mfxVideoParam m_PluginVideoParams;
    RotateParam m_RotateParams;
    // How long reading the input frames took.
    TimeStatistics m_ReadTime;
};
