// Video feeding and packet writing.
#include <cstdint>
#include <memory>

#include <boost/thread/locks.hpp>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "instance/CTovimar.h"
#include "common/ErrorReport.h"
#include "common/MediaPointers.h"

int CTovimar::write_video_locked(AVPacket* packet) {
    boost::lock_guard<boost::mutex> lock(writeMutex_);
    videoBytes_ += packet->size;
    videoFrameCount_ += 1;
    return av_interleaved_write_frame(formatContext_, packet);
}

int CTovimar::encode_video(const AVFrame* frame, bool rescale, bool report) {
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        if (report) Report(L"Failed to av_packet_alloc", AVERROR(ENOMEM));
        return 0;
    }
    AVCodecContext* c = videoCodecContext_;
    const int64_t framePts = frame ? frame->pts : AV_NOPTS_VALUE;
    int result = 1;
    auto write = [&](AVPacket* pkt, bool repairPts) {
        if (repairPts && pkt->pts == AV_NOPTS_VALUE) pkt->pts = framePts;
        // Every picture lasts one frame; without a duration, muxers such as MP4's cut the
        // last picture off the file's timeline.
        if (pkt->duration == 0) pkt->duration = rescale ? 1 : av_rescale_q(1, c->time_base, videoStream_->time_base);
        if (rescale) av_packet_rescale_ts(pkt, c->time_base, videoStream_->time_base);
        pkt->stream_index = videoStream_->index;
        int ret = write_video_locked(pkt);
        av_packet_unref(pkt);
        if (ret != 0) {
            if (report) Report(L"Error while writing video frame", ret);
            result = 0;
        }
    };

    if (externalEncoder_) {
        // External encoders stamp every packet with its frame's pts and hold nothing back.
        if (frame == nullptr) return 1;
        int got = 0;
        if (!externalEncoder_->Encode(packet.get(), frame, &got)) return 0;
        if (got) write(packet.get(), false);
        return result;
    }

    if (videoLibraryEncoder_) {
        // At most one packet per frame; a drain repeats until none comes out.
        for (;;) {
            int got = 0;
            int ret = videoLibraryEncoder_->Encode(packet.get(), frame, &got);
            if (ret < 0) {
                if (report) Report(L"Failed to avcodec_encode_video2", ret);
                return 0;
            }
            if (!got) break;
            write(packet.get(), false);
            if (frame) break;
        }
        return result;
    }

    int ret = avcodec_send_frame(c, frame);
    if (ret < 0) {
        if (ret == AVERROR_EOF && frame == nullptr) return 1;
        if (report) Report(L"Failed to avcodec_encode_video2", ret);
        return 0;
    }
    const bool repair = frame && !(c->codec->capabilities & AV_CODEC_CAP_DELAY);
    for (;;) {
        ret = avcodec_receive_packet(c, packet.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
        if (ret < 0) {
            if (report) Report(L"Failed to avcodec_encode_video2", ret);
            return 0;
        }
        write(packet.get(), repair);
    }
    return result;
}

bool CTovimar::write_video_packet(AVPacket* packet, CTovimar* owner) {
    if (packet == nullptr) return true;
    if (owner == nullptr || owner->videoStream_ == nullptr || owner->videoCodecContext_ == nullptr ||
        owner->formatContext_ == nullptr) {
        av_packet_unref(packet);
        return true;
    }
    if (packet->duration == 0) packet->duration = 1;
    av_packet_rescale_ts(packet, owner->videoCodecContext_->time_base, owner->videoStream_->time_base);
    packet->stream_index = owner->videoStream_->index;
    owner->write_video_locked(packet);
    av_packet_unref(packet);
    return true;
}

namespace {

// The host's value for "encode the last converted picture again".
uint8_t* const kRepeatPicture = reinterpret_cast<uint8_t*>(~static_cast<uintptr_t>(0));

// Index of the first plane that a picture of `format` needs but `data` lacks, or -1.
int MissingPlane(uint8_t* const* data, AVPixelFormat format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    int planes = av_pix_fmt_count_planes(format);
    if (d && (d->flags & AV_PIX_FMT_FLAG_PAL)) planes = 2;  // the palette follows the indices
    for (int i = 0; i < planes; ++i)
        if (data[i] == nullptr) return i;
    return planes > 0 ? -1 : 0;
}

}  // namespace

int CTovimar::EncodeImage(int frameIndex, uint8_t* bgr24) {
    if (!video_open() || copy_mode() || yuvFrame == nullptr || sourceFrame_ == nullptr) return 0;
    AVCodecContext* c = videoCodecContext_;
    if (c->pix_fmt != AV_PIX_FMT_YUV420P) {
        // The conversion writes planar 4:2:0 only; other pictures come through
        // EncodePlanes or EncodeAVFrame.
        report_errorf(errorCallback_, 0, L"EncodeImage: the video codec takes %s pictures, not yuv420p",
                      av_get_pix_fmt_name(c->pix_fmt) ? av_get_pix_fmt_name(c->pix_fmt) : "unknown");
        return 0;
    }
    if (bgr24 != kRepeatPicture) {
        const uint8_t* source = bgr24 ? bgr24 : sourceFrame_->data[0];
        ImageConv(source, yuvFrame, static_cast<int>(params_.srcWidth), static_cast<int>(params_.srcHeight), c->width,
                  c->height, sourceFrame_->linesize[0], yuvFrame->linesize[0], TovimarInterface::IMAGE_FORMAT_BGR24,
                  TovimarInterface::IMAGE_FORMAT_YUV420P, static_cast<int>(params_.swsFlags));
    }
    yuvFrame->pts = frameIndex;
    yuvFrame->quality = c->global_quality;
    return encode_video(yuvFrame, true, true);
}

int CTovimar::EncodePlanes(int pts, const VideoPlanes* planes) {
    if (!video_open() || copy_mode() || planes == nullptr) return 0;
    AVCodecContext* c = videoCodecContext_;
    int missing = MissingPlane(planes->data, c->pix_fmt);
    if (missing >= 0) {
        report_errorf(errorCallback_, 0, L"EncodePlanes: plane %d is NULL", missing);
        return 0;
    }
    AVFrame* frame = av_frame_alloc();
    if (frame == nullptr) {
        Report(L"Failed to yuvFrame(av_frame_alloc)", 0);
        return 0;
    }
    for (int i = 0; i < 8; ++i) {
        frame->data[i] = planes->data[i];
        frame->linesize[i] = planes->linesize[i];
    }
    frame->format = c->pix_fmt;
    frame->width = c->width;
    frame->height = c->height;
    frame->pts = pts;
    frame->quality = c->global_quality;
    // The encoder copies the host's planes; they stay the host's.
    int result = encode_video(frame, true, true);
    av_frame_free(&frame);
    return result;
}

int CTovimar::WritePacket(int pts, const uint8_t* data, int size, int keyFrame) {
    if (!video_open() || !copy_mode()) return 0;
    if (size < 0 || (data == nullptr && size > 0)) return 0;
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        Report(L"Error while writing video frame", AVERROR(ENOMEM));
        return 0;
    }
    // Not reference-counted: the muxer takes its own copy of the host's bytes.
    packet->data = const_cast<uint8_t*>(data);
    packet->size = size;
    packet->pts = packet->dts = av_rescale_q(pts, videoCodecContext_->time_base, videoStream_->time_base);
    packet->duration = av_rescale_q(1, videoCodecContext_->time_base, videoStream_->time_base);
    if (keyFrame) packet->flags |= AV_PKT_FLAG_KEY;
    packet->stream_index = videoStream_->index;
    int ret = write_video_locked(packet.get());
    av_packet_unref(packet.get());
    if (ret != 0) {
        Report(L"Error while writing video frame", ret);
        return 0;
    }
    return 1;
}

int CTovimar::EncodeAVFrame(int pts, AVFrame* frame) {
    if (!video_open() || copy_mode() || externalEncoder_ != nullptr || frame == nullptr) return 0;
    AVCodecContext* c = videoCodecContext_;
    // Frames from AllocFrame carry no description: they hold a picture of the codec's
    // own size and format.
    if (frame->width == 0 && frame->height == 0) {
        frame->width = c->width;
        frame->height = c->height;
    }
    if (frame->format < 0) frame->format = c->pix_fmt;
    if (frame->width != c->width || frame->height != c->height || frame->format != c->pix_fmt) {
        report_errorf(errorCallback_, AVERROR(EINVAL),
                      L"EncodeAVFrame: the frame is %dx%d %s, the encoder takes %dx%d %s", frame->width, frame->height,
                      av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format))
                          ? av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format))
                          : "unknown",
                      c->width, c->height, av_get_pix_fmt_name(c->pix_fmt) ? av_get_pix_fmt_name(c->pix_fmt) : "unknown");
        return 0;
    }
    int missing = MissingPlane(frame->data, c->pix_fmt);
    if (missing >= 0) {
        report_errorf(errorCallback_, 0, L"EncodeAVFrame: plane %d is NULL", missing);
        return 0;
    }
    // The frame's stamp is in the stream's time base, and so are its packets'.
    frame->pts = av_rescale_q(pts, c->time_base, videoStream_->time_base);
    frame->quality = c->global_quality;
    return encode_video(frame, false, true);
}
