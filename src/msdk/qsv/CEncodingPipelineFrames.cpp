// Frame submission and packet output of the pipeline: one frame at a time into a free
// task and surface, the coded frames of earlier frames out as media-library packets,
// and the drain at the end of the file.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <libyuv/planar_functions.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "common/MediaPointers.h"
#include "msdk/common/MsdkStatus.h"
#include "msdk/qsv/BitstreamUtils.h"
#include "msdk/qsv/CEncodingPipeline.h"
#include "msdk/qsv/WarningClock.h"
#include "msdk/tools/io/CSmplBitstreamWriter.h"

namespace {

constexpr const char* kEncodeFrame = "CEncodingPipeline::EncodeFrame";
constexpr const char* kGetFreeTask = "CEncodingPipeline::GetFreeTask";
constexpr const char* kAllocateSufficientBuffer = "CEncodingPipeline::AllocateSufficientBuffer";
constexpr const char* kFlush = "CEncodingPipeline::Flush";

// The frame type of an IDR request: I, reference, IDR (193).
constexpr mfxU16 kIdrFrameType = MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR;

// The part of a plane beyond its first filledWidth x filledHeight pixels (of `bytes`
// bytes each) up to width x height: every row's last pixel repeated to its end, then
// the last row repeated downwards.
void ExtendEdges(mfxU8* plane, size_t pitch, size_t bytes, int filledWidth, int filledHeight, int width, int height) {
    if (filledWidth <= 0 || filledHeight <= 0) return;
    const size_t filled = static_cast<size_t>(filledWidth) * bytes;
    const size_t whole = static_cast<size_t>(width) * bytes;
    if (filledWidth < width) {
        for (int row = 0; row < filledHeight; ++row) {
            mfxU8* line = plane + row * pitch;
            for (size_t at = filled; at < whole; at += bytes) std::memcpy(line + at, line + filled - bytes, bytes);
        }
    }
    const mfxU8* last = plane + (filledHeight - 1) * pitch;
    for (int row = filledHeight; row < height; ++row) std::memcpy(plane + row * pitch, last, whole);
}

}  // namespace

mfxStatus CEncodingPipeline::EncodeFrame(AVCodecContext* codecContext, AVPacket* packet, const AVFrame* frame,
                                         int* gotPacket) {
    if (gotPacket != nullptr) *gotPacket = 0;
    // Draining is Flush's work.
    if (frame == nullptr) return MFX_ERR_NONE;
    // A stalled encoder is not waited for again; the stall wrote its lines.
    if (m_bEncoderStalled) return MFX_ERR_DEVICE_FAILED;
    // A VPP stage belongs to the file mode, which runs it in its own loop; this path
    // hands the encoder the picture as it is.
    if (m_pmfxVPP) {
        MSDK_APPEND_ERROR_LINE(MFX_ERR_UNSUPPORTED, kEncodeFrame, "a pipeline with a VPP stage takes no frames here");
        return MFX_ERR_UNSUPPORTED;
    }

    sTask* task = nullptr;
    mfxStatus sts = GetFreeTask(&task, codecContext, packet, gotPacket);
    if (sts != MFX_ERR_NONE) return sts;

    const mfxU16 index =
        msdk_detail::GetFreeSurfaceWithin(m_pEncSurfaces.get(), m_EncoderAllocResponse.NumFrameActual,
                                          m_fFreeSurfaceWaitSec);
    MSDK_RETURN_ON_VALUE(kEncodeFrame, MSDK_INVALID_SURF_IDX, "MSDK_INVALID_SURF_IDX", index, "nEncSurfIdx",
                         MFX_ERR_MEMORY_ALLOC);
    mfxFrameSurface1* surface = &m_pEncSurfaces[index];
    surface->Info.FrameId.ViewId = 0;

    if (m_bVideoMemSurfaces) {
        // Video memory is reached only while it is locked.
        sts = m_pMFXAllocator->Lock(m_pMFXAllocator->pthis, surface->Data.MemId, &surface->Data);
        MSDK_RETURN_ON_FAILURE(kEncodeFrame, sts, "m_pMFXAllocator->Lock");
        CopyFrameToSurface(surface, codecContext, frame);
        sts = m_pMFXAllocator->Unlock(m_pMFXAllocator->pthis, surface->Data.MemId, &surface->Data);
        MSDK_RETURN_ON_FAILURE(kEncodeFrame, sts, "m_pMFXAllocator->Unlock");
    } else {
        // System-memory surfaces stay locked from their allocation on.
        CopyFrameToSurface(surface, codecContext, frame);
    }

    sts = SubmitToEncoder(surface, task, kEncodeFrame);
    // More data wanted: the encoder keeps the frame and gives its coded frame later.
    return sts == MFX_ERR_MORE_DATA ? MFX_ERR_NONE : sts;
}

mfxStatus CEncodingPipeline::SubmitUntilAnswered(const std::function<mfxStatus()>& call, sTask* task,
                                                 const char* function, bool* fatal, bool* gaveUp,
                                                 mfxStatus* lastWarning) {
    *fatal = *gaveUp = false;
    WarningClock warnings(m_fResubmitWaitSec);
    for (;;) {
        mfxStatus sts = call();
        if (sts > MFX_ERR_NONE) {
            // A warning with a sync point: the frame was taken.
            if (task->encodeSyncPoint != nullptr) return MFX_ERR_NONE;
            // Without one nothing was taken: again, though not for ever.
            if (!warnings.Patient()) {
                *gaveUp = true;
                if (lastWarning != nullptr) *lastWarning = sts;
                return MFX_ERR_DEVICE_FAILED;
            }
            if (sts == MFX_WRN_DEVICE_BUSY) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (sts == MFX_ERR_NOT_ENOUGH_BUFFER) {
            sts = AllocateSufficientBuffer(&task->bitstream);
            if (sts < MFX_ERR_NONE) *fatal = true;
            MSDK_RETURN_ON_FAILURE(function, sts, "AllocateSufficientBuffer");
            continue;
        }
        return sts;
    }
}

mfxStatus CEncodingPipeline::SubmitToEncoder(mfxFrameSurface1* surface, sTask* task, const char* function) {
    bool fatal = false, gaveUp = false;
    mfxStatus warning = MFX_ERR_NONE;
    const mfxStatus sts = SubmitUntilAnswered(
        [&] {
            m_EncodeCtrl.FrameType = m_bIdrRequested ? kIdrFrameType : 0;
            const mfxStatus answer =
                m_pmfxENC->EncodeFrameAsync(&m_EncodeCtrl, surface, &task->bitstream, &task->encodeSyncPoint);
            m_bIdrRequested = false;
            return answer;
        },
        task, function, &fatal, &gaveUp, &warning);
    if (fatal) return sts;  // with its line
    if (gaveUp) {
        // The warning it kept answering names the cause; the encoder is not asked again.
        m_bEncoderStalled = true;
        m_StallWarning = warning;
        MSDK_APPEND_ERROR_LINE(warning, function, "m_pmfxENC->EncodeFrameAsync kept answering without a sync point");
    }
    if (sts >= MFX_ERR_NONE || sts == MFX_ERR_MORE_BITSTREAM || sts == MFX_ERR_MORE_DATA) m_FrameRefusal = MFX_ERR_NONE;
    if (sts == MFX_ERR_NONE || sts == MFX_ERR_MORE_BITSTREAM) return MFX_ERR_NONE;
    if (sts >= MFX_ERR_NONE || sts == MFX_ERR_MORE_DATA) return sts;
    // A runtime whose device failed refuses every later call.
    if (surface != nullptr && RepeatsFrameRefusal(sts)) return sts;
    MSDK_RETURN_ON_FAILURE(function, sts, "m_pmfxENC->EncodeFrameAsync");
    return sts;
}

bool CEncodingPipeline::RepeatsFrameRefusal(mfxStatus sts) {
    // An encoder that refuses frame after frame the same way has that refusal's line
    // once: every frame it refuses then gets the same report, which does not grow.
    const bool repeated = sts == m_FrameRefusal;
    m_FrameRefusal = sts;
    return repeated;
}

void CEncodingPipeline::CopyFrameToSurface(mfxFrameSurface1* surface, AVCodecContext*, const AVFrame* frame) {
    if (surface == nullptr || frame == nullptr) return;
    const mfxFrameInfo& info = surface->Info;
    mfxFrameData& data = surface->Data;
    if (data.Y == nullptr || data.UV == nullptr || frame->data[0] == nullptr || frame->data[1] == nullptr ||
        frame->data[2] == nullptr)
        return;

    const bool cropped = info.CropW != 0 && info.CropH != 0;
    const int width = cropped ? info.CropW : info.Width;
    const int height = cropped ? info.CropH : info.Height;
    const size_t pitch = (static_cast<size_t>(data.PitchHigh) << 16) | data.PitchLow;
    // The frame's own size, within the crop; what the crop has beyond it repeats the
    // frame's last column and row.
    const int frameWidth = m_nFrameWidth != 0 ? std::min<int>(m_nFrameWidth, width) : width;
    const int frameHeight = m_nFrameHeight != 0 ? std::min<int>(m_nFrameHeight, height) : height;
    if (width <= 0 || height <= 0 || frameWidth <= 0 || frameHeight <= 0) return;

    // Straight into the surface's planes: the luma rows, then the two chroma planes
    // interleaved row by row, as libyuv's I420ToNV12 does it.
    mfxU8* luma = data.Y + info.CropY * pitch + info.CropX;
    libyuv::CopyPlane(frame->data[0], frame->linesize[0], luma, static_cast<int>(pitch), frameWidth, frameHeight);
    ExtendEdges(luma, pitch, 1, frameWidth, frameHeight, width, height);

    // Chroma at half size, U and V interleaved. A picture of odd size has chroma for its
    // last column and row as well, where the surface has room for them.
    int pairs = (width + 1) / 2;
    if (cropped && info.CropX + 2 * pairs > info.Width) pairs = width / 2;
    int rows = (height + 1) / 2;
    if (cropped && info.CropY / 2 + rows > info.Height / 2) rows = height / 2;
    const int framePairs = std::min((frameWidth + 1) / 2, pairs);
    const int frameRows = std::min((frameHeight + 1) / 2, rows);
    mfxU8* chroma = data.UV + (info.CropY / 2) * pitch + info.CropX;
    libyuv::MergeUVPlane(frame->data[1], frame->linesize[1], frame->data[2], frame->linesize[2], chroma,
                         static_cast<int>(pitch), framePairs, frameRows);
    ExtendEdges(chroma, pitch, 2, framePairs, frameRows, pairs, rows);
    // The encoder carries the stamp into the coded frame.
    data.TimeStamp = static_cast<mfxU64>(frame->pts);
}

mfxStatus CEncodingPipeline::GetFreeTask(sTask** ppTask, AVCodecContext* codecContext, AVPacket* packet,
                                         int* gotPacket) {
    if (gotPacket != nullptr) *gotPacket = 0;
    if (m_bResetWriters) {
        if (m_FileWriters.first != nullptr)
            MSDK_RETURN_ON_FAILURE(kGetFreeTask, m_FileWriters.first->Reset(), "m_FileWriters.first->Reset");
        if (m_FileWriters.second != nullptr)
            MSDK_RETURN_ON_FAILURE(kGetFreeTask, m_FileWriters.second->Reset(), "m_FileWriters.second->Reset");
        m_bResetWriters = false;
    }

    mfxStatus sts = m_TaskPool.GetFreeTask(ppTask);
    if (sts != MFX_ERR_NOT_FOUND) return sts;

    // Every task is busy: the oldest one's coded frame leaves the pool first.
    sts = m_TaskPool.SynchronizeFirstTaskWithin(m_nSyncWaitMs, codecContext, packet, gotPacket);
    // A failed task stays busy and a runtime whose device failed fails it again for every
    // later frame.
    if (sts < MFX_ERR_NONE && RepeatsFrameRefusal(sts)) return sts;
    MSDK_RETURN_ON_FAILURE(kGetFreeTask, sts, "m_TaskPool.SynchronizeFirstTask");
    if (sts > MFX_ERR_NONE) {
        // It did not finish in time: every task stays busy, and the next call tries the
        // same task again.
        MSDK_APPEND_ERROR_LINE(sts, kGetFreeTask, "m_TaskPool.SynchronizeFirstTask did not finish");
        return MFX_ERR_NOT_FOUND;
    }
    return m_TaskPool.GetFreeTask(ppTask);
}

mfxStatus CEncodingPipeline::AllocateSufficientBuffer(mfxBitstream* pBS) {
    MSDK_RETURN_ON_NULL(kAllocateSufficientBuffer, pBS, "pBS", MFX_ERR_NULL_PTR);
    MSDK_RETURN_ON_NULL(kAllocateSufficientBuffer, GetFirstEncoder(), "GetFirstEncoder()", MFX_ERR_NOT_INITIALIZED);

    mfxVideoParam par{};
    mfxStatus sts = GetFirstEncoder()->GetVideoParam(&par);
    MSDK_RETURN_ON_FAILURE(kAllocateSufficientBuffer, sts, "GetFirstEncoder");

    // The data in the buffer moves along; a growth that fails or is refused leaves the
    // buffer as it was.
    sts = ExtendMfxBitstream(pBS, static_cast<mfxU32>(par.mfx.BufferSizeInKB) * 1000u);
    MSDK_RETURN_ON_FAILURE(kAllocateSufficientBuffer, sts, "ExtendMfxBitstream");
    return MFX_ERR_NONE;
}

mfxStatus CEncodingPipeline::Flush(AVCodecContext* codecContext, const PacketSink& sink) {
    PacketPtr packet(av_packet_alloc());
    MSDK_RETURN_ON_NULL(kFlush, packet, "packet", MFX_ERR_MEMORY_ALLOC);
    // Hands a packet to the sink; false when the sink wants no more. Without a sink the
    // packets are let go.
    auto deliver = [&]() {
        const bool more = !sink || sink(packet.get());
        av_packet_unref(packet.get());
        return more;
    };

    // The first failure of the drain; what can still come out comes out after it.
    mfxStatus failure = MFX_ERR_NONE;
    mfxStatus sts = MFX_ERR_NONE;
    if (m_bEncoderStalled) {
        // The encoder stopped taking submissions: what it still holds stays there.
        MSDK_APPEND_ERROR_LINE(m_StallWarning, kFlush,
                               "m_pmfxENC->EncodeFrameAsync kept answering without a sync point: no drain");
    } else {
        // Empty submissions until the encoder holds no more frames; a task that has to
        // be freed for them gives its packet first.
        for (;;) {
            av_packet_unref(packet.get());
            sTask* task = nullptr;
            int got = 0;
            sts = GetFreeTask(&task, codecContext, packet.get(), &got);
            if (got && !deliver()) return MFX_ERR_NONE;
            if (sts != MFX_ERR_NONE) {
                // The oldest task failed or did not finish (its line is written): the
                // tasks behind it are not waited for as well.
                MSDK_RETURN_ON_FAILURE(kFlush, sts, "m_pmfxENC->EncodeFrameAsync");
                return sts;
            }
            sts = SubmitToEncoder(nullptr, task, kFlush);
            if (sts == MFX_ERR_MORE_DATA) break;
            if (sts < MFX_ERR_NONE) {
                // With its line; the tasks submitted before still come out.
                failure = sts;
                break;
            }
        }
    }

    // Then every busy task, oldest first; after a stall only those already finished.
    const mfxU32 waitMs = m_bEncoderStalled ? 0 : m_nSyncWaitMs;
    for (;;) {
        av_packet_unref(packet.get());
        int got = 0;
        sts = m_TaskPool.SynchronizeFirstTaskWithin(waitMs, codecContext, packet.get(), &got);
        if (got && !deliver()) return MFX_ERR_NONE;
        if (sts == MFX_ERR_NONE) continue;
        if (sts == MFX_ERR_NOT_FOUND) return failure;
        // Failed, or not finished: the remaining tasks stay busy.
        MSDK_APPEND_ERROR_LINE(sts, kFlush,
                               sts < MFX_ERR_NONE ? "m_TaskPool.SynchronizeFirstTask failed"
                                                  : "m_TaskPool.SynchronizeFirstTask did not finish");
        return failure != MFX_ERR_NONE ? failure : sts;
    }
}
