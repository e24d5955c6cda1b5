#include "encoders/COpenH264Encoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>

extern "C" {
#include <libavutil/mem.h>
}

#include "common/ErrorReport.h"
#include "encoders/QuantiserHelpers.h"

namespace {

// Pictures up to this many pixels are encoded on one thread; larger ones on
// the caller's thread count, at most kMaxThreads.
constexpr int64_t kSingleThreadPixels = 40000;
constexpr int kMaxThreads = 8;

// OpenH264 encodes nothing narrower or lower than one macroblock.
constexpr int kMinPictureSide = 16;

// Quantisers finer than this are encoded on one thread. With several threads
// OpenH264 gathers the slices of a picture in a buffer of the raw picture's size
// without checking their length, and a very detailed picture (noise) at a fine
// quantiser codes to more than that: the copy overruns the heap. At this
// quantiser such pictures stay well below the raw size.
constexpr int kMinThreadedQp = 26;

// When a picture does not fit OpenH264's output buffer (one byte per pixel for
// a single slice; OpenH264 has no raw macroblocks to fall back on), it is
// encoded again this much coarser, as often as needed.
constexpr int kRetryQpStep = 6;
constexpr int kMaxQp = 51;

int LayerBytes(const SLayerBSInfo& layer) {
    int bytes = 0;
    for (int i = 0; i < layer.iNalCount; ++i) bytes += layer.pNalLengthInByte[i];
    return bytes;
}

}  // namespace

COpenH264Encoder::~COpenH264Encoder() { Close(); }

void COpenH264Encoder::Close() {
    if (encoder_ == nullptr) return;
    WelsDestroySVCEncoder(encoder_);
    encoder_ = nullptr;
}

void COpenH264Encoder::ApplySettings(SEncParamExt& params, int width, int height, int frameRate, int threads,
                                     int intraPeriod, int qp) {
    params.iUsageType = CAMERA_VIDEO_REAL_TIME;
    params.iPicWidth = width;
    params.iPicHeight = height;
    params.iTargetBitrate = 0;
    params.iRCMode = RC_OFF_MODE;  // constant QP
    params.fMaxFrameRate = static_cast<float>(frameRate);
    params.iTemporalLayerNum = 0;
    params.iSpatialLayerNum = 1;

    SSpatialLayerConfig& layer = params.sSpatialLayers[0];
    layer.iVideoWidth = width;
    layer.iVideoHeight = height;
    layer.fFrameRate = static_cast<float>(frameRate);
    layer.iSpatialBitrate = 0;
    layer.iMaxSpatialBitrate = 0;
    layer.uiProfileIdc = PRO_BASELINE;
    layer.uiLevelIdc = LEVEL_UNKNOWN;  // chosen by the encoder
    layer.iDLayerQp = qp;
    const int threadCount = ThreadCountFor(width, height, threads, qp);
    layer.sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
    layer.sSliceArgument.uiSliceNum = SliceCountFor(height, threadCount);
    layer.sSliceArgument.uiSliceSizeConstraint = 1500;

    params.iComplexityMode = LOW_COMPLEXITY;
    params.uiIntraPeriod = static_cast<unsigned int>(intraPeriod);
    params.iNumRefFrame = -1;  // automatic
    params.eSpsPpsIdStrategy = CONSTANT_ID;
    params.bPrefixNalAddingCtrl = false;
    params.bEnableSSEI = false;
    params.bSimulcastAVC = false;
    params.iPaddingFlag = 0;
    params.iEntropyCodingModeFlag = 0;  // CAVLC
    params.bEnableFrameSkip = false;
    params.iMaxBitrate = 0;
    params.iMaxQp = 51;
    params.iMinQp = 0;
    params.uiMaxNalSize = 0;
    params.bEnableLongTermReference = false;
    params.iLTRRefNum = 0;
    params.iLtrMarkPeriod = 30;

    params.iMultipleThreadIdc = static_cast<unsigned short>(threadCount);

    params.iLoopFilterDisableIdc = 1;  // deblocking off
    params.iLoopFilterAlphaC0Offset = 0;
    params.iLoopFilterBetaOffset = 0;
    params.bEnableDenoise = false;
    params.bEnableBackgroundDetection = false;
    params.bEnableAdaptiveQuant = false;
    params.bEnableFrameCroppingFlag = true;
    params.bEnableSceneChangeDetect = false;
    params.bIsLosslessLink = false;
}

int COpenH264Encoder::ThreadCountFor(int width, int height, int threads, int qp) {
    const int64_t pixels = static_cast<int64_t>(width) * height;
    if (pixels <= kSingleThreadPixels || ClampQp(qp) < kMinThreadedQp) return 1;
    if (threads == 0) threads = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(threads, 1, kMaxThreads);
}

unsigned int COpenH264Encoder::SliceCountFor(int height, int threadCount) {
    // Left to itself (a count of 0) OpenH264 cuts every picture into its maximum
    // number of slices and gives the last one the remainder of the macroblocks,
    // more than that slice's share of the output buffer holds.
    const int64_t rows = (static_cast<int64_t>(std::max(height, 1)) + 15) / 16;
    const int limit = static_cast<int>(std::min<int64_t>(rows, MAX_SLICES_NUM_TMP));
    return static_cast<unsigned int>(std::clamp(threadCount, 1, limit));
}

bool COpenH264Encoder::Init(ErrorCallback errorCallback, int width, int height, int frameRate, int threads,
                            int intraPeriod, bool globalHeader, int qp, AVCodecContext* codecContext) {
    if (errorCallback == nullptr) return false;
    Close();
    globalHeader_ = globalHeader;
    errorCallback_ = errorCallback;
    restart_ = false;

    // OpenH264 would take such a size here and then refuse every picture.
    if (width < kMinPictureSide || height < kMinPictureSide) {
        report_errorf(errorCallback_, cmInitParaError,
                      L"OpenH264 cannot encode a picture of %d x %d (at least %d x %d)", width, height,
                      kMinPictureSide, kMinPictureSide);
        return false;
    }

    int result = WelsCreateSVCEncoder(&encoder_);
    if (result != 0) {
        report_error(errorCallback_, L"Failed to WelsCreateSVCEncoder", result);
        return false;
    }

    SEncParamExt params;
    std::memset(&params, 0, sizeof params);
    result = encoder_->GetDefaultParams(&params);
    if (result != 0) {
        report_error(errorCallback_, L"Failed to encoder_->GetDefaultParams", result);
        return false;
    }
    width_ = width;
    height_ = height;
    ApplySettings(params, width, height, frameRate, threads, intraPeriod, qp);
    settings_ = params;
    qp_ = ClampQp(qp);

    result = encoder_->InitializeExt(&params);
    if (result != 0) {
        report_error(errorCallback_, L"Failed to encoder_->InitializeExt", result);
        return false;
    }
    if (!globalHeader_) return true;

    std::memset(&parameterSets_, 0, sizeof parameterSets_);
    result = encoder_->EncodeParameterSets(&parameterSets_);
    if (result != 0) {
        report_error(errorCallback_, L"Failed to encoder_->EncodeParameterSets", result);
        return false;
    }
    return StoreExtradata(codecContext);
}

bool COpenH264Encoder::StoreExtradata(AVCodecContext* codecContext) {
    const SLayerBSInfo& layer = parameterSets_.sLayerInfo[0];
    const int bytes = LayerBytes(layer);
    // A second Init on the same context replaces what the first one stored.
    av_freep(&codecContext->extradata);
    codecContext->extradata_size = 0;
    auto* extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(bytes) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (extradata == nullptr) {
        report_error(errorCallback_, L"Failed to av_mallocz", -1);
        return false;
    }
    if (bytes > 0) std::memcpy(extradata, layer.pBsBuf, static_cast<size_t>(bytes));
    codecContext->extradata = extradata;
    codecContext->extradata_size = bytes;
    return true;
}

bool COpenH264Encoder::TakesLayer(const SLayerBSInfo& layer) const {
    // With a global header the parameter sets live in the extradata only.
    return !globalHeader_ || layer.uiLayerType == VIDEO_CODING_LAYER;
}

bool COpenH264Encoder::Restart(int qp) {
    SEncParamExt params = settings_;
    params.sSpatialLayers[0].iDLayerQp = qp;
    encoder_->Uninitialize();
    const int result = encoder_->InitializeExt(&params);
    if (result != 0) {
        restart_ = true;
        report_error(errorCallback_, L"Failed to encoder_->InitializeExt", result);
        return false;
    }
    // The parameter sets do not depend on the quantiser: the extradata stays valid.
    restart_ = qp != qp_;
    return true;
}

bool COpenH264Encoder::Encode(AVPacket* packet, const AVFrame* frame, int* gotPacket) {
    *gotPacket = 0;
    // After a failed picture OpenH264 refuses everything until it is initialised
    // again; after a coarser picture the caller's quantiser comes back. Either way
    // the next picture starts a new sequence with an IDR picture.
    if (restart_ && !Restart(qp_)) return false;

    SSourcePicture picture;
    std::memset(&picture, 0, sizeof picture);
    picture.iColorFormat = videoFormatI420;
    for (int plane = 0; plane < 3; ++plane) {
        picture.iStride[plane] = frame->linesize[plane];
        picture.pData[plane] = frame->data[plane];
    }
    picture.iPicWidth = width_;
    picture.iPicHeight = height_;
    picture.uiTimeStamp = 0;

    SFrameBSInfo info;
    std::memset(&info, 0, sizeof info);
    int result = encoder_->EncodeFrame(&picture, &info);
    // A picture that does not fit the output buffer is encoded again, coarser.
    for (int qp = qp_; result == cmMallocMemeError && qp < kMaxQp;) {
        qp = std::min(qp + kRetryQpStep, kMaxQp);
        if (!Restart(qp)) return false;
        std::memset(&info, 0, sizeof info);
        result = encoder_->EncodeFrame(&picture, &info);
    }
    if (result != 0) {
        restart_ = true;
        report_error(errorCallback_, L"Failed to encoder_->EncodeFrame", result);
        return false;
    }
    if (info.eFrameType == videoFrameTypeSkip) {
        report_error(errorCallback_, L"Found a bug (fbi.eFrameType == videoFrameTypeSkip)", 0);
        return true;
    }

    int size = 0;
    for (int i = 0; i < info.iLayerNum; ++i)
        if (TakesLayer(info.sLayerInfo[i])) size += LayerBytes(info.sLayerInfo[i]);
    // Nothing to write: the muxer gets no empty packet.
    if (size == 0) return true;

    // The packet may still hold an earlier frame's buffer.
    av_packet_unref(packet);
    result = av_new_packet(packet, size);
    if (result != 0) {
        report_error(errorCallback_, L"Failed to av_new_packet", result);
        return false;
    }
    uint8_t* out = packet->data;
    for (int i = 0; i < info.iLayerNum; ++i) {
        const SLayerBSInfo& layer = info.sLayerInfo[i];
        if (!TakesLayer(layer)) continue;
        const int bytes = LayerBytes(layer);
        if (bytes > 0) std::memcpy(out, layer.pBsBuf, static_cast<size_t>(bytes));
        out += bytes;
    }
    packet->pts = frame->pts;
    packet->dts = frame->pts;
    if (info.eFrameType == videoFrameTypeIDR) packet->flags |= AV_PKT_FLAG_KEY;
    *gotPacket = 1;
    return true;
}
