// The pipeline's file mode, its ends: the output writers chosen from the output names
// and the view-output flag, and the raw-frame input with its memory buffer and its
// loop over the input until the minimum encoding time has passed, each pass's coded
// frames finished into its own files where the outputs are cut. The library's path
// gives no output names and no memory buffer, and never loads a frame here.
#include <memory>
#include <new>

#include "msdk/common/MsdkStatus.h"
#include "msdk/qsv/CEncodingPipeline.h"
#include "msdk/tools/io/CSmplBitstreamDuplicateWriter.h"
#include "msdk/tools/io/CSmplBitstreamWriter.h"

namespace {

constexpr const char* kInitFileWriter = "CEncodingPipeline::InitFileWriter";
constexpr const char* kInitFileWriters = "CEncodingPipeline::InitFileWriters";
constexpr const char* kFillBuffers = "CEncodingPipeline::FillBuffers";
constexpr const char* kLoadNextFrame = "CEncodingPipeline::LoadNextFrame";

}  // namespace

mfxStatus CEncodingPipeline::InitFileWriter(CSmplBitstreamWriter** ppWriter, const wchar_t* fileName) {
    MSDK_RETURN_ON_VALUE(kInitFileWriter, nullptr, "NULL", ppWriter, "ppWriter", MFX_ERR_NULL_PTR);
    delete *ppWriter;
    *ppWriter = new (std::nothrow) CSmplBitstreamWriter();
    MSDK_RETURN_ON_NULL(kInitFileWriter, *ppWriter, "*ppWriter", MFX_ERR_MEMORY_ALLOC);
    // No output empties an input file, at the start or when the passes cut it.
    (*ppWriter)->SetInputFiles(m_FileReader.Files());
    // A writer that cannot open its file stays, closed.
    const mfxStatus sts = (*ppWriter)->Init(fileName);
    MSDK_RETURN_ON_FAILURE(kInitFileWriter, sts, "");
    return sts;
}

mfxStatus CEncodingPipeline::InitFileWriters(PipelineParams* pParams) {
    MSDK_RETURN_ON_NULL(kInitFileWriters, pParams, "pParams", MFX_ERR_NULL_PTR);
    const std::vector<const wchar_t*>& names = pParams->outputFiles;
    if (names.empty()) return MFX_ERR_NONE;
    const bool viewOutput = (pParams->mvcFlags & PipelineParams::kMvcViewOutput) != 0;
    mfxStatus sts = MFX_ERR_NONE;

    if (viewOutput && names.size() == 3) {
        // Each view into a file of its own, and both into the third.
        std::unique_ptr<CSmplBitstreamDuplicateWriter> first(new (std::nothrow) CSmplBitstreamDuplicateWriter());
        MSDK_RETURN_ON_NULL(kInitFileWriters, first.get(), "first.get()", MFX_ERR_MEMORY_ALLOC);
        std::unique_ptr<CSmplBitstreamDuplicateWriter> second(new (std::nothrow) CSmplBitstreamDuplicateWriter());
        MSDK_RETURN_ON_NULL(kInitFileWriters, second.get(), "second.get()", MFX_ERR_MEMORY_ALLOC);
        first->SetInputFiles(m_FileReader.Files());
        second->SetInputFiles(m_FileReader.Files());
        sts = first->Init(names[0]);
        MSDK_RETURN_ON_FAILURE(kInitFileWriters, sts, "first->Init");
        sts = first->InitDuplicate(names[2]);
        MSDK_RETURN_ON_FAILURE(kInitFileWriters, sts, "first->InitDuplicate");
        sts = second->Init(names[1]);
        MSDK_RETURN_ON_FAILURE(kInitFileWriters, sts, "second->Init");
        sts = second->JoinDuplicate(first.get());
        MSDK_RETURN_ON_FAILURE(kInitFileWriters, sts, "second->JoinDuplicate");
        FreeFileWriters();
        m_FileWriters.first = first.release();
        m_FileWriters.second = second.release();
        return sts;
    }

    sts = InitFileWriter(&m_FileWriters.first, names[0]);
    MSDK_RETURN_ON_FAILURE(kInitFileWriters, sts, "InitFileWriter");
    if (viewOutput && names.size() == 1) {
        // Both views through the one writer.
        m_FileWriters.second = m_FileWriters.first;
    } else if (viewOutput && names.size() == 2) {
        sts = InitFileWriter(&m_FileWriters.second, names[1]);
        MSDK_RETURN_ON_FAILURE(kInitFileWriters, sts, "InitFileWriter");
    }
    return sts;
}

void CEncodingPipeline::FreeFileWriters() {
    if (m_FileWriters.second == m_FileWriters.first) m_FileWriters.second = nullptr;
    if (m_FileWriters.first != nullptr) {
        m_FileWriters.first->Close();
        delete m_FileWriters.first;
        m_FileWriters.first = nullptr;
    }
    if (m_FileWriters.second != nullptr) {
        m_FileWriters.second->Close();
        delete m_FileWriters.second;
        m_FileWriters.second = nullptr;
    }
}

mfxStatus CEncodingPipeline::FillBuffers() {
    if (m_nMemBufFrames == 0) return MFX_ERR_NONE;
    for (mfxU16 i = 0; i < m_nMemBufFrames; ++i) {
        mfxFrameSurface1* surface = m_pmfxVPP ? &m_pVppSurfaces[i] : &m_pEncSurfaces[i];
        // System-memory surfaces stay locked from their allocation: Lock and Unlock
        // find nothing to do.
        mfxStatus sts = m_pMFXAllocator->Lock(m_pMFXAllocator->pthis, surface->Data.MemId, &surface->Data);
        MSDK_RETURN_ON_FAILURE(kFillBuffers, sts, "m_pMFXAllocator->Lock");
        // Reading past the end of the input is a failure here.
        sts = m_FileReader.LoadNextFrame(surface);
        MSDK_RETURN_ON_FAILURE(kFillBuffers, sts, "m_FileReader.LoadNextFrame");
        sts = m_pMFXAllocator->Unlock(m_pMFXAllocator->pthis, surface->Data.MemId, &surface->Data);
        MSDK_RETURN_ON_FAILURE(kFillBuffers, sts, "m_pMFXAllocator->Unlock");
    }
    return MFX_ERR_NONE;
}

mfxStatus CEncodingPipeline::LoadNextFrame(mfxFrameSurface1* pSurf) {
    m_bTimeoutPassed = m_OverallTime.GetElapsedSeconds() > static_cast<double>(m_nTimeoutSec);

    if (m_nMemBufFrames != 0) {
        // The surface already holds its frame; every m_nMemBufFrames frames the buffer
        // starts over, which counts as a new pass over the input.
        mfxStatus sts = MFX_ERR_NONE;
        const bool wrapped = m_nFramesLoaded != 0 && m_nFramesLoaded % m_nMemBufFrames == 0;
        if (wrapped && m_bTimeoutPassed) {
            sts = MFX_ERR_MORE_DATA;
        } else if (wrapped) {
            if (m_bCutOnLoop) {
                // The frame stays for the next pass, which a failure here leaves unbegun.
                sts = FinishPass();
                if (sts < MFX_ERR_NONE) return sts;
            }
            m_bResetWriters = m_bCutOnLoop;
            m_bIdrRequested = m_bCutOnLoop;
        }
        ++m_nFramesLoaded;
        return sts;
    }

    mfxStatus sts;
    if (m_bVideoMemSurfaces) {
        sts = m_pMFXAllocator->Lock(m_pMFXAllocator->pthis, pSurf->Data.MemId, &pSurf->Data);
        MSDK_RETURN_ON_FAILURE(kLoadNextFrame, sts, "m_pMFXAllocator->Lock");
        sts = m_FileReader.LoadNextFrame(pSurf);
        // The read's answer stands (its end of input included) unless the unlock fails.
        const mfxStatus unlocked = m_pMFXAllocator->Unlock(m_pMFXAllocator->pthis, pSurf->Data.MemId, &pSurf->Data);
        MSDK_RETURN_ON_FAILURE(kLoadNextFrame, unlocked, "m_pMFXAllocator->Unlock");
    } else {
        sts = m_FileReader.LoadNextFrame(pSurf);
    }

    if (sts == MFX_ERR_MORE_DATA && !m_bTimeoutPassed) {
        // Not long enough yet: the input starts over, and with it the outputs when the
        // passes are cut apart. A pass that cannot be finished is not left: the next
        // load meets the same end of input.
        if (m_bCutOnLoop) {
            sts = FinishPass();
            if (sts < MFX_ERR_NONE) return sts;
        }
        m_FileReader.Reset();
        m_bResetWriters = m_bCutOnLoop;
        m_bIdrRequested = m_bCutOnLoop;
        return MFX_ERR_MORE_DATA;
    }
    ++m_nFramesLoaded;
    return sts;
}

mfxStatus CEncodingPipeline::FinishPass() {
    // Nothing of the input has reached the encoder yet (an empty input passes by
    // without one); a pipeline without an encoder has nothing in flight.
    if (m_nFramesLoaded == 0 || !m_pmfxENC) return MFX_ERR_NONE;

    // The caller may hold the free task it was given last (Run does, to put the next
    // pass's first frame in): the ring goes on from it again afterwards.
    const mfxU32 heldTask = m_TaskPool.GetFreeTaskIndex();

    // The frames the encoder holds back come out into tasks of their own...
    for (;;) {
        sTask* task = nullptr;
        mfxStatus sts = GetFreeTask(&task, nullptr, nullptr, nullptr);
        MSDK_RETURN_ON_FAILURE(kLoadNextFrame, sts, "GetFreeTask");
        sts = SubmitToEncoder(nullptr, task, kLoadNextFrame);
        if (sts == MFX_ERR_MORE_DATA) break;  // the encoder is empty
        if (sts < MFX_ERR_NONE) return sts;   // with its line
    }

    // ...and every task's coded frame goes to the files of the pass that submitted it.
    mfxStatus sts = SynchronizeRemainingTasks(kLoadNextFrame);
    if (sts < MFX_ERR_NONE) return sts;  // with its line
    // A wait that ran out leaves a frame in flight, which would open the next pass's
    // files: the device is taken for failed.
    if (sts > MFX_ERR_NONE)
        MSDK_RETURN_ON_FAILURE(kLoadNextFrame, MFX_ERR_DEVICE_FAILED, "m_TaskPool.SynchronizeFirstTask");

    // Every task is free now. Without a free task at the start nothing was held (the
    // index is then the task count, which the pool refuses) and the ring stays as the
    // synchronisations left it.
    m_TaskPool.RestartFrom(heldTask);

    // A drained encoder takes no more frames until it starts a new sequence, which
    // the next pass is.
    sts = m_pmfxENC->Reset(&m_EncoderParams);
    MSDK_RETURN_ON_FAILURE(kLoadNextFrame, sts, "m_pmfxENC->Reset");
    return MFX_ERR_NONE;
}
