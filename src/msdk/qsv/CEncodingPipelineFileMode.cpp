// The pipeline's file mode (output writers, raw-frame input, the encoding loop and
// its summary). The library's path gives no output names and no memory buffer, and
// that is all this build serves: with either one the file mode refuses with
// MFX_ERR_UNSUPPORTED.
#include "msdk/common/MsdkStatus.h"
#include "msdk/qsv/CEncodingPipeline.h"
#include "msdk/tools/CSmplBitstreamWriter.h"

mfxStatus CEncodingPipeline::InitFileWriters(PipelineParams* pParams) {
    MSDK_RETURN_ON_NULL("CEncodingPipeline::InitFileWriters", pParams, "pParams", MFX_ERR_NULL_PTR);
    return pParams->outputFiles.empty() ? MFX_ERR_NONE : MFX_ERR_UNSUPPORTED;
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

mfxStatus CEncodingPipeline::InitFileWriter(CSmplBitstreamWriter**, const wchar_t*) { return MFX_ERR_UNSUPPORTED; }

mfxStatus CEncodingPipeline::FillBuffers() { return m_nMemBufFrames == 0 ? MFX_ERR_NONE : MFX_ERR_UNSUPPORTED; }

mfxStatus CEncodingPipeline::LoadNextFrame(mfxFrameSurface1*) { return MFX_ERR_UNSUPPORTED; }

mfxStatus CEncodingPipeline::Run() { return MFX_ERR_UNSUPPORTED; }

void CEncodingPipeline::PrintInfo() {}
