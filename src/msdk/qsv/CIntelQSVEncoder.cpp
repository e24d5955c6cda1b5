#include "msdk/qsv/CIntelQSVEncoder.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "encoders/QuantiserHelpers.h"
#include "msdk/common/ErrorTextStream.h"
#include "msdk/common/MsdkStatus.h"
#include "msdk/qsv/CEncodingPipeline.h"
#include "msdk/qsv/PipelineParams.h"
#include "platform/WideFormat.h"

namespace {

constexpr const char* kInit = "CIntelQSVEncoder::Init";

// The coded size of a side: an odd one a pixel larger, so that both codecs code the
// same picture (Intel's runtime crops an odd H.264 picture a pixel smaller and codes
// an odd HEVC one a pixel larger, the added pixels left as the surface held them).
uint16_t CodedSide(uint16_t side) { return side < 0xFFFF ? static_cast<uint16_t>((side + 1) & ~1) : 0xFFFE; }

// A quantiser product truncated toward zero. One that does not fit a 32-bit int
// (NaN included) counts as negative, as the processor's own conversion gives it.
int TruncateQp(float value) {
    if (!(value >= -2147483648.0f && value < 2147483648.0f)) return INT32_MIN;
    return static_cast<int>(value);
}

}  // namespace

CIntelQSVEncoder::CIntelQSVEncoder() = default;

CIntelQSVEncoder::~CIntelQSVEncoder() = default;

void CIntelQSVEncoder::FillRecord(PipelineParams* record, uint16_t width, uint16_t height, int frameRate, int qp,
                                  const AVCodecContext* c) {
    PipelineParams& p = *record;
    p.targetUsage = MFX_TARGETUSAGE_BALANCED;
    if (c->codec_id == AV_CODEC_ID_H264) {
        p.codecId = MFX_CODEC_AVC;
        p.codecLevel = 0;
        p.codecProfile = 0;
    } else if (c->codec_id == AV_CODEC_ID_HEVC) {
        p.codecId = MFX_CODEC_HEVC;
        // Main profile, the level of the encoder's choice.
        p.codecProfile = MFX_PROFILE_HEVC_MAIN;
        p.codecLevel = 0;
        // Every I frame an IDR frame, so that each GOP starts with a key frame (with 0
        // only the stream's first frame would be one).
        p.idrInterval = 1;
    }
    p.inputFourCC = MFX_FOURCC_YV12;
    p.encodeFourCC = MFX_FOURCC_NV12;
    p.picStruct = (c->flags & AV_CODEC_FLAG_INTERLACED_DCT) ? MFX_PICSTRUCT_FIELD_TFF : MFX_PICSTRUCT_PROGRESSIVE;
    p.srcWidth = p.dstWidth = CodedSide(width);
    p.srcHeight = p.dstHeight = CodedSide(height);
    p.frameRate = static_cast<double>(frameRate);
    p.framesToProcess = 0;
    // Frames per GOP within the record's 16 bits.
    p.gopPicSize = static_cast<uint16_t>(std::clamp(c->gop_size, 0, 0xFFFF));
    // B frames + 1, kept to 16 bits.
    const int64_t bFrames = std::max(c->max_b_frames, -1);
    p.gopRefDist = static_cast<uint16_t>(bFrames + 1);
    p.numViews = 1;
    p.memoryType = MEMORY_D3D11;
    p.useHardwareLibrary = true;
    p.asyncDepth = 4;
    p.gpuCopy = 0;
    p.rateControlMethod = MFX_RATECONTROL_CQP;

    const float q = static_cast<float>(qp);
    p.qpI = static_cast<uint16_t>(ClampQp(TruncateQp(QpFactorAbs(c->i_quant_factor) * q + c->i_quant_offset)));
    p.qpP = static_cast<uint16_t>(ClampQp(TruncateQp(q)));
    p.qpB = static_cast<uint16_t>(ClampQp(TruncateQp(QpFactorAbs(c->b_quant_factor) * q + c->b_quant_offset)));
    p.gopOptFlags = (static_cast<unsigned>(c->flags) & AV_CODEC_FLAG_CLOSED_GOP) ? PipelineParams::kGopClosed : 0;
}

bool CIntelQSVEncoder::Init(ErrorCallback errorCallback, uint16_t width, uint16_t height, int frameRate, int, int, int,
                            int qp, AVCodecContext* codecContext) {
    m_ErrorCallback = errorCallback;
    m_nFramesAccepted = 0;
    m_nPacketsOut = 0;

    PipelineParams record;
    if (codecContext != nullptr) FillRecord(&record, width, height, frameRate, qp, codecContext);
    m_nCodedWidth = CodedSide(width);
    m_nCodedHeight = CodedSide(height);
    if (codecContext == nullptr || record.codecId == 0) {
        // Only H.264 and HEVC have an encoder here.
        ErrorTextStream::Empty();
        MSDK_APPEND_ERROR_LINE(MFX_ERR_UNSUPPORTED, kInit,
                               codecContext == nullptr ? "codecContext pointer is NULL"
                                                       : "the codec is neither H.264 nor HEVC");
        m_pCodecContext = codecContext;
        Report(ErrorTextStream::Text());
        return false;
    }

    // The new pipeline first (it empties the error text), then the old one goes.
    std::unique_ptr<CEncodingPipeline> pipeline(new (std::nothrow) CEncodingPipeline());
    if (!pipeline) {
        ErrorTextStream::Empty();
        MSDK_APPEND_ERROR_LINE(MFX_ERR_MEMORY_ALLOC, kInit, "m_pPipeline pointer is NULL");
        m_pCodecContext = codecContext;
        Report(ErrorTextStream::Text());
        return false;
    }
    m_pPipeline = std::move(pipeline);
    // The frames keep their size; the added column and row repeat their edge.
    m_pPipeline->SetFrameSize(width, height);
    if (m_nSyncWaitMs != 0) m_pPipeline->SetSyncWait(m_nSyncWaitMs);

    m_ApiVersion.Version = 0;
    mfxStatus sts = m_pPipeline->Init(&record, codecContext, &m_ApiVersion);
    if (sts < MFX_ERR_NONE) {
        // Once more on the same pipeline and record, with Direct3D 9 surfaces; on a
        // runtime that works through VA-API, where both Direct3D types are VA surfaces,
        // with frames in system memory instead.
        const bool vaapi = (m_pPipeline->GetImplementation() & 0x0F00) == MFX_IMPL_VIA_VAAPI;
        m_pPipeline->Close();
        record.memoryType = vaapi ? MEMORY_SYSTEM : MEMORY_D3D9;
        sts = m_pPipeline->Init(&record, codecContext, &m_ApiVersion);
    }
    m_pCodecContext = codecContext;
    if (sts < MFX_ERR_NONE) {
        // The lines of both attempts, as they stand.
        Report(ErrorTextStream::Text());
        return false;
    }
    return true;
}

void CIntelQSVEncoder::SetSyncWait(uint32_t milliseconds) {
    m_nSyncWaitMs = milliseconds;
    if (m_pPipeline && milliseconds != 0) m_pPipeline->SetSyncWait(milliseconds);
}

void CIntelQSVEncoder::Close() {
    if (m_pPipeline) m_pPipeline->Close();
}

bool CIntelQSVEncoder::Encode(AVPacket* packet, const AVFrame* frame, int* gotPacket) {
    if (gotPacket != nullptr) *gotPacket = 0;
    if (!m_pPipeline) return false;
    const mfxStatus sts = m_pPipeline->EncodeFrame(m_pCodecContext, packet, frame, gotPacket);
    // A failed call may still have taken an earlier frame's packet out.
    if (gotPacket != nullptr && *gotPacket != 0) ++m_nPacketsOut;
    if (sts >= MFX_ERR_NONE) {
        if (frame != nullptr) ++m_nFramesAccepted;
        return true;
    }
    Report(ErrorTextStream::Text() + L"\r\nQSV Version: " + QSVVersionToString(m_ApiVersion.Version));
    return false;
}

bool CIntelQSVEncoder::Flush(const std::function<bool(AVPacket* packet)>& sink) {
    if (!m_pPipeline) return false;
    // The drain's own lines are what the stream gains from here on.
    const std::wstring before = ErrorTextStream::Text();
    bool stopped = false;
    const mfxStatus sts = m_pPipeline->Flush(m_pCodecContext, [&](AVPacket* packet) {
        ++m_nPacketsOut;
        if (!sink || sink(packet)) return true;
        stopped = true;
        return false;
    });
    // The sink's owner asked for no more: what stays behind is its choice.
    if (stopped) return true;

    const uint64_t missing = m_nFramesAccepted > m_nPacketsOut ? m_nFramesAccepted - m_nPacketsOut : 0;
    if (sts == MFX_ERR_NONE && missing == 0) return true;
    std::wstring lines = ErrorTextStream::Text();
    // (Emptied meanwhile by another pipeline: all of it.)
    if (lines.compare(0, before.size(), before) == 0) lines.erase(0, before.size());
    Report(lines + L"\r\nQSV Version: " + QSVVersionToString(m_ApiVersion.Version) + L"\r\n" +
           std::to_wstring(missing) + L" of the " + std::to_wstring(m_nFramesAccepted) +
           L" frames accepted did not reach the file");
    return false;
}

void CIntelQSVEncoder::Report(const std::wstring& text) const {
    if (m_ErrorCallback != nullptr) m_ErrorCallback(text.c_str());
}

std::wstring CIntelQSVEncoder::QSVVersionToString(uint32_t version) {
    wchar_t text[64];
    platform::FormatWide(text, 64, L"%u", version);
    return text;
}
