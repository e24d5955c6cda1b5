// Frame submission and packet output of the pipeline. Submission is not part of this
// build yet: every entry refuses with MFX_ERR_UNSUPPORTED and touches nothing.
#include "msdk/qsv/CEncodingPipeline.h"

mfxStatus CEncodingPipeline::EncodeFrame(AVCodecContext*, AVPacket*, const AVFrame*, int* gotPacket) {
    if (gotPacket != nullptr) *gotPacket = 0;
    return MFX_ERR_UNSUPPORTED;
}

void CEncodingPipeline::CopyFrameToSurface(mfxFrameSurface1*, AVCodecContext*, const AVFrame*) {}

mfxStatus CEncodingPipeline::GetFreeTask(sTask**, AVCodecContext*, AVPacket*, int* gotPacket) {
    if (gotPacket != nullptr) *gotPacket = 0;
    return MFX_ERR_UNSUPPORTED;
}

mfxStatus CEncodingPipeline::AllocateSufficientBuffer(mfxBitstream*) { return MFX_ERR_UNSUPPORTED; }
