// One Intel Media SDK encoding session: the session on the hardware (or software)
// implementation, an encoder plug-in when the codec needs one, the frame allocator and
// the hardware device, the encoder with, when the picture must be resized or
// converted, a VPP stage in front of it, and a pool of encode tasks whose coded frames
// come back as packets.
//
// The Quick Sync front end uses one pipeline per output file, fed one frame at a time
// and drained at the end; the stand-alone encoder uses the same class in file mode and
// derives its own pipelines from it, keeping the slot order below and adding slots
// after the last one. Every failed check appends one line to ErrorTextStream; a
// failing callee's line comes before its caller's.
//
// One thread uses a pipeline at a time; the class takes no locks.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <mfx/mfxvideo++.h>
#include <mfx/mfxmvc.h>
#include <mfx/mfxplugin++.h>

#include "msdk/common/CHWDevice.h"
#include "msdk/common/MFXFrameAllocator.h"
#include "msdk/qsv/CEncTaskPool.h"
#include "msdk/qsv/PipelineParams.h"
#include "msdk/qsv/TimeStatistics.h"
#include "msdk/tools/io/CSmplYUVReader.h"

extern "C" {
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
}

class CSmplBitstreamWriter;

class CEncodingPipeline {
public:
    // Takes one drained packet; false stops the drain. The packet is the sink's to
    // release (what it leaves is released after it returns).
    using PacketSink = std::function<bool(AVPacket* packet)>;

    // Writes the headers of the six extension buffers, sets the trace level to ERROR
    // and empties ErrorTextStream (the text of earlier pipelines in the process goes).
    CEncodingPipeline();
    // Closes, then lets the extension-buffer lists, the plug-in, the session, the task
    // pool and the file reader go.
    virtual ~CEncodingPipeline();
    CEncodingPipeline(const CEncodingPipeline&) = delete;
    CEncodingPipeline& operator=(const CEncodingPipeline&) = delete;

    // Opens the session and sets up allocator, device, encoder (and VPP) from the
    // record. `codecContext` may be null; when it asks for global headers its extradata
    // receives the encoder's parameter sets. `version` receives the session's API
    // version. What a failing step leaves is released by Close.
    virtual mfxStatus Init(PipelineParams* pParams, AVCodecContext* codecContext, mfxVersion* version);
    // The file mode's encoding loop: every input frame through the VPP stage (when
    // there is one) and the encoder, the coded frames to the writers, until the input
    // ends after the minimum encoding time or the frame limit is reached; then the
    // drains and the last synchronisations.
    virtual mfxStatus Run();
    // Releases everything Init created; safe to call again, and after a failed Init.
    virtual void Close();
    // (Re)builds frames, encoder, VPP and task pool from the parameters filled by Init.
    virtual mfxStatus ResetMFXComponents(PipelineParams* pParams);
    // Resets the Direct3D device after it was lost.
    virtual mfxStatus ResetDevice();
    // Submits one frame; `packet` may receive an earlier frame's coded data (when a task
    // had to be freed first, also if the submission then fails). A null frame submits
    // nothing. Once the encoder has stalled (it answered without a sync point for the
    // whole resubmission time), every frame fails at once with MFX_ERR_DEVICE_FAILED and
    // no further line: the stall's lines are in ErrorTextStream already. A refusal with
    // the same status as the frame before's (of the submission, or of the synchronisation
    // that frees a task) writes no second line either, so that an encoder that refuses
    // every frame (a runtime whose device failed) gives every one of them the same report.
    virtual mfxStatus EncodeFrame(AVCodecContext* codecContext, AVPacket* packet, const AVFrame* frame,
                                  int* gotPacket);
    // A planar 4:2:0 frame into an NV12 surface at its crop, written straight into the
    // surface's planes (locked video memory included): the luma rows copied, U and V
    // interleaved, in one pass each (libyuv). A frame smaller than the crop (see
    // SetFrameSize) fills the rest with its last column and row.
    virtual void CopyFrameToSurface(mfxFrameSurface1* surface, AVCodecContext* codecContext, const AVFrame* frame);
    // How long the synchronisation of a task's frame is waited for, by EncodeFrame when it
    // needs a free task and by Flush; CEncTaskPool::kSyncWaitMs unless set.
    void SetSyncWait(mfxU32 milliseconds) { m_nSyncWaitMs = milliseconds; }
    // The size of the frames EncodeFrame is handed when it is not the coded picture's
    // (the crop's): the front end codes a picture of odd size one column or row larger.
    // 0 x 0 (the default) for frames of the crop's size. Kept over Close and Init.
    void SetFrameSize(mfxU16 width, mfxU16 height) {
        m_nFrameWidth = width;
        m_nFrameHeight = height;
    }
    // The file mode's console summary of the set-up.
    virtual void PrintInfo();
    // The encoder's parameters and extension buffers from the record.
    virtual mfxStatus InitMfxEncParams(PipelineParams* pParams);
    // The VPP's parameters and extension buffers from the record.
    virtual mfxStatus InitMfxVppParams(PipelineParams* pInParams);
    // The file mode's output writers; none without output names.
    virtual mfxStatus InitFileWriters(PipelineParams* pParams);
    virtual void FreeFileWriters();
    virtual mfxStatus InitFileWriter(CSmplBitstreamWriter** ppWriter, const wchar_t* fileName);
    // The four VPP filters switched off: denoise, scene analysis, detail, ProcAmp.
    virtual mfxStatus AllocAndInitVppDoNotUse();
    virtual void FreeVppDoNotUse();
    // The multi-view sequence description: view 1 depends on view 0.
    virtual mfxStatus AllocAndInitMVCSeqDesc();
    virtual void FreeMVCSeqDesc();
    // The frame allocator (and for Direct3D memory the device first, its handle given
    // to the session and the allocator registered with it).
    virtual mfxStatus CreateAllocator();
    // Deletes the allocator, its parameters, then the device.
    virtual void DeleteAllocator();
    virtual mfxStatus CreateHWDevice();
    virtual void DeleteHWDevice();
    // The encoder's (and VPP's) input surfaces, as many as the encoder asks for.
    virtual mfxStatus AllocFrames();
    virtual void DeleteFrames();
    // Grows a task's bitstream to the encoder's buffer size.
    virtual mfxStatus AllocateSufficientBuffer(mfxBitstream* pBS);
    // The file mode's memory buffer of raw frames; nothing without one.
    virtual mfxStatus FillBuffers();
    // The file mode's next input frame.
    virtual mfxStatus LoadNextFrame(mfxFrameSurface1* pSurf);
    // A free task; when none is free the oldest busy one becomes `packet` first.
    virtual mfxStatus GetFreeTask(sTask** ppTask, AVCodecContext* codecContext, AVPacket* packet, int* gotPacket);
    virtual MFXVideoSession* GetFirstSession();
    // The implementation of the session the last Init opened (kept after Close), 0 when
    // none was opened.
    mfxIMPL GetImplementation() const { return m_Implementation; }
    // Null while the pipeline is closed.
    virtual MFXVideoENCODE* GetFirstEncoder();

    // The views of an MVC stream.
    void SetNumberOfViews(mfxU32 nNumberOfViews);

    // Drains the encoder and then the tasks at the end of the file, every packet in
    // submission order to `sink` (an empty sink lets them go). A submission that fails
    // still lets the tasks submitted before it come out. After a stall the encoder is
    // not asked again: only the tasks that have finished already come out, without
    // waiting. 0 when everything that could come out did, or the sink refused a packet;
    // otherwise the first failure's status (positive when a synchronisation did not
    // finish), every failure with its line in ErrorTextStream.
    mfxStatus Flush(AVCodecContext* codecContext, const PacketSink& sink);

protected:
    // The encoder's parameter sets into the codec context's extradata.
    mfxStatus StoreSequenceHeaders(AVCodecContext* codecContext);
    // The HEVC encoder's VPS (mfxExtCodingOptionVPS) into `vps`; a runtime that gives none
    // fails with MFX_ERR_UNSUPPORTED and a line.
    mfxStatus QueryVps(std::vector<mfxU8>* vps);
    // One encoder submission into `task`, repeated as the encoder asks; `call` makes one
    // EncodeFrameAsync call. A warning with the task's sync point set gives 0; one
    // without is waited out (1 ms for a busy device) for at most the resubmission time,
    // then MFX_ERR_DEVICE_FAILED with *gaveUp set and the last warning in *lastWarning
    // (when given); too small a bitstream buffer grows (a failure writes its line under
    // `function`, sets *fatal and is returned); any other status is returned as the
    // call answered it.
    mfxStatus SubmitUntilAnswered(const std::function<mfxStatus()>& call, sTask* task, const char* function,
                                  bool* fatal, bool* gaveUp, mfxStatus* lastWarning = nullptr);
    // One submission of `surface` (null: an empty one that drains the encoder) into
    // `task`, repeated as the encoder asks; the status that ends the loop, a failure
    // with its line(s) under `function`. Giving up on the warnings marks the encoder
    // stalled.
    mfxStatus SubmitToEncoder(mfxFrameSurface1* surface, sTask* task, const char* function);
    // Whether a frame's failure `sts` repeats the last frame's (whose line is written
    // already); remembers it for the next frame.
    bool RepeatsFrameRefusal(mfxStatus sts);
    // The file mode's submission of encoder surface *surfaceIndex (null: an empty one
    // that drains the encoder) into `task`, repeated as the encoder asks; with `advance`
    // the index moves on to the memory buffer's next frame after every call. An IDR
    // request is kept until a call takes the frame. Sets *fatal when it failed with a
    // line of Run's own, after which Run returns at once.
    mfxStatus RunEncodeStep(mfxU16* surfaceIndex, bool advance, sTask* task, bool* fatal);
    // The file mode's VPP call from VPP input surface *inputIndex (null: none, which
    // drains the VPP) into `output`, repeated while it answers a warning without output;
    // with `advance` the index moves on to the memory buffer's next frame after every call.
    mfxStatus RunVppStep(mfxU16* inputIndex, bool advance, mfxFrameSurface1* output, mfxSyncPoint* syncPoint);
    // Sets up the surfaces of an allocation: system-memory surfaces stay locked for
    // their whole life, so their plane pointers are always set; video-memory ones carry
    // their memory id. A failed Lock writes its line under `function`.
    mfxStatus SetUpSurfaces(mfxFrameSurface1* surfaces, const mfxFrameAllocResponse& response,
                            const mfxFrameInfo& info, const char* function);
    // Synchronises the tasks still in the pool, oldest first, each coded frame to its
    // writer; an empty pool is no failure (a failure's line goes under `function`).
    mfxStatus SynchronizeRemainingTasks(const char* function);
    // The file mode's end of a pass that its outputs are cut after: the frames the
    // encoder holds are drained and every task is synchronised, so that the pass's
    // coded frames are all in its files before the writers are reset; then the encoder
    // is reset to start the next pass as a new sequence. Nothing is done before the
    // first frame has been loaded.
    mfxStatus FinishPass();
    // CreateAllocator for `sessions`: for Direct3D memory the device, its handle given
    // to every session of a hardware implementation (the first session tells) and the
    // allocator set in every session; otherwise the system-memory allocator. `function`
    // names the caller in the lines, `sessionName` the sessions' expression.
    mfxStatus CreateAllocatorFor(const std::vector<MFXVideoSession*>& sessions, const char* function,
                                 const char* sessionName);

    std::pair<CSmplBitstreamWriter*, CSmplBitstreamWriter*> m_FileWriters;  // file mode; null on the library path
    CSmplYUVReader m_FileReader;  // file mode; never opened on the library path
    CEncTaskPool m_TaskPool;
    MFXVideoSession m_mfxSession;
    std::unique_ptr<MFXVideoENCODE> m_pmfxENC;
    std::unique_ptr<MFXVideoVPP> m_pmfxVPP;  // only when a resize or colour conversion is needed
    mfxVideoParam m_EncoderParams;
    mfxVideoParam m_VppParams;
    mfxU16 m_nMvcFlags;        // PipelineParams::kMvcEnabled, kMvcViewOutput
    mfxU32 m_nInputFourCC;     // the record's input colour, "YV12" taken as "NV12"
    std::unique_ptr<MFXVideoUSER> m_pPluginUser;  // made when a plug-in is loaded from a path
    std::unique_ptr<MFXPlugin> m_pEncoderPlugin;
    std::unique_ptr<MFXFrameAllocator> m_pMFXAllocator;
    std::unique_ptr<mfxAllocatorParams> m_pAllocatorParams;  // null for system memory
    mfxU32 m_MemoryType;       // MemoryType of this initialisation
    mfxIMPL m_Implementation = 0;
    mfxU16 m_nMemBufFrames;
    bool m_bVideoMemSurfaces;  // surfaces reached only between the allocator's Lock and Unlock
    std::unique_ptr<mfxFrameSurface1[]> m_pEncSurfaces;  // m_EncoderAllocResponse.NumFrameActual of them
    std::unique_ptr<mfxFrameSurface1[]> m_pVppSurfaces;  // m_VppAllocResponse.NumFrameActual of them
    mfxFrameAllocResponse m_EncoderAllocResponse;
    mfxFrameAllocResponse m_VppAllocResponse;
    mfxU32 m_nViewCount;
    mfxU32 m_nFrameLimit;
    mfxExtVPPDoNotUse m_VppDoNotUse;
    mfxExtMVCSeqDesc m_MVCSeqDesc;
    mfxExtCodingOption m_CodingOptionExt;
    mfxExtCodingOption2 m_CodingOption2Ext;
    mfxExtHEVCParam m_HevcParamExt;
    mfxExtCodingOption3 m_CodingOption3Ext;
    std::vector<mfxExtBuffer*> m_VppExtBuffers;
    std::vector<mfxExtBuffer*> m_EncoderExtBuffers;
    std::unique_ptr<CHWDevice> m_hwdev;  // null for system memory
    mfxU32 m_nTimeoutSec;
    bool m_bResetWriters;
    mfxU32 m_nFramesLoaded;
    bool m_bCutOnLoop;
    bool m_bIdrRequested;  // the next submission carries an IDR frame type
    bool m_bTimeoutPassed;
    mfxEncodeCtrl m_EncodeCtrl;
    TimeStatistics m_OverallTime;
    // How long a frame waits for a free surface, and how long a submission is repeated
    // while the encoder answers a warning without a sync point.
    double m_fFreeSurfaceWaitSec = 20.0;
    double m_fResubmitWaitSec = 20.0;
    // The encoder answered without a sync point for the whole resubmission time (the
    // warning it kept giving in m_StallWarning): it is not asked again until Close.
    bool m_bEncoderStalled = false;
    mfxStatus m_StallWarning = MFX_ERR_NONE;
    mfxU32 m_nSyncWaitMs = CEncTaskPool::kSyncWaitMs;  // SetSyncWait
    // The frames' own size (SetFrameSize); 0 for the crop's.
    mfxU16 m_nFrameWidth = 0;
    mfxU16 m_nFrameHeight = 0;
    // The status the encoder refused the last frame with (0 after a frame it took): the
    // same refusal again writes no second line.
    mfxStatus m_FrameRefusal = MFX_ERR_NONE;
};
