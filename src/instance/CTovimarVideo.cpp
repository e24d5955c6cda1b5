// Video feeding and packet writing.
#include <cstdint>
#include <cwchar>
#include <iterator>
#include <memory>

#include <boost/thread/locks.hpp>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "instance/CTovimar.h"
#include "common/ErrorReport.h"
#include "common/MediaPointers.h"
#include "platform/WideFormat.h"

int CTovimar::write_video_locked(AVPacket* packet) {
    boost::lock_guard<boost::mutex> lock(writeMutex_);
    videoBytes_ += packet->size;
    videoFrameCount_ += 1;
    return output_error(av_interleaved_write_frame(formatContext_, packet));
}

int CTovimar::encode_video(const AVFrame* frame, bool report) {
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
        if (pkt->duration == 0) pkt->duration = 1;
        av_packet_rescale_ts(pkt, c->time_base, videoStream_->time_base);
        pkt->stream_index = videoStream_->index;
        int ret = write_video_locked(pkt);
        av_packet_unref(pkt);
        if (ret != 0) {
            if (report) Report(L"Error while writing video frame", ret);
            else note_close_write_failure(ret);
            result = 0;
        }
    };

    if (externalEncoder_) {
        // External encoders stamp every packet with its frame's pts; what the Quick Sync
        // pipeline holds back comes out at Close.
        if (frame == nullptr) return 1;
        int got = 0;
        const bool encoded = externalEncoder_->Encode(packet.get(), frame, &got);
        // A failed Quick Sync submission may have taken an earlier frame's packet out
        // of the pipeline first: it is written, not lost. The encoder has reported.
        if (got) write(packet.get(), false);
        return encoded ? result : 0;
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
    const int ret = owner->write_video_locked(packet);
    if (ret != 0) owner->note_close_write_failure(ret);
    av_packet_unref(packet);
    return true;
}

namespace {

// The host's value for "encode the last converted picture again".
uint8_t* const kRepeatPicture = reinterpret_cast<uint8_t*>(~static_cast<uintptr_t>(0));

const char* FormatName(int format) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return name ? name : "unknown";
}

// Checks the planes of a `width` x `height` picture of `format` that the encoder will
// read: each present, its row step at least one row of the plane (a negative step for
// a picture stored bottom-up). Writes the report text and returns false otherwise.
bool CheckPlanes(uint8_t* const* data, const int* linesize, AVPixelFormat format, int width, wchar_t* why,
                 size_t whyChars) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    int planes = av_pix_fmt_count_planes(format);
    if (d == nullptr || planes <= 0) {
        platform::FormatWide(why, whyChars, L"the encoder's pixel format %s has no planes", FormatName(format));
        return false;
    }
    int rowBytes[4] = {0};
    if (av_image_fill_linesizes(rowBytes, format, width) < 0) {
        platform::FormatWide(why, whyChars, L"no %s picture is %d pixels wide", FormatName(format), width);
        return false;
    }
    if (d->flags & AV_PIX_FMT_FLAG_PAL) planes = 2;  // the palette follows the indices
    for (int i = 0; i < planes; ++i) {
        if (data[i] == nullptr) {
            platform::FormatWide(why, whyChars, L"plane %d is NULL", i);
            return false;
        }
        const int64_t step = linesize[i] < 0 ? -static_cast<int64_t>(linesize[i]) : linesize[i];
        if (i < 4 && step < rowBytes[i]) {
            platform::FormatWide(why, whyChars, L"plane %d has a row step of %d bytes, its rows need %d", i, linesize[i],
                          rowBytes[i]);
            return false;
        }
    }
    return true;
}

}  // namespace

int CTovimar::EncodeImage(int frameIndex, uint8_t* bgr24) {
    FeedingCall call(*this);
    if (!call.admitted() || !video_open() || copy_mode() || yuvFrame == nullptr || sourceFrame_ == nullptr) return 0;
    AVCodecContext* c = videoCodecContext_;
    if (c->pix_fmt != AV_PIX_FMT_YUV420P && c->pix_fmt != AV_PIX_FMT_NV12) {
        // The conversion writes 4:2:0 pictures only, planar or with interleaved chroma
        // (the Quick Sync codec's NV12); other pictures come through EncodePlanes or
        // EncodeAVFrame.
        report_errorf(errorCallback_, 0, L"EncodeImage: the video codec takes %s pictures, not yuv420p",
                      av_get_pix_fmt_name(c->pix_fmt) ? av_get_pix_fmt_name(c->pix_fmt) : "unknown");
        return 0;
    }
    // A picture that could not be converted is not encoded: the previous one would
    // stand in for it.
    if (bgr24 != kRepeatPicture && !convert_source_picture(bgr24 ? bgr24 : sourceFrame_->data[0])) return 0;
    yuvFrame->pts = frameIndex;
    yuvFrame->quality = c->global_quality;
    return encode_video(yuvFrame, true);
}

int CTovimar::EncodePlanes(int pts, const VideoPlanes* planes) {
    FeedingCall call(*this);
    if (!call.admitted() || !video_open() || copy_mode() || planes == nullptr) return 0;
    AVCodecContext* c = videoCodecContext_;
    wchar_t why[160];
    if (!CheckPlanes(planes->data, planes->linesize, c->pix_fmt, c->width, why, std::size(why))) {
        report_errorf(errorCallback_, 0, L"EncodePlanes: %ls", why);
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
    int result = encode_video(frame, true);
    av_frame_free(&frame);
    return result;
}

int CTovimar::WritePacket(int pts, const uint8_t* data, int size, int keyFrame) {
    FeedingCall call(*this);
    if (!call.admitted() || !video_open() || !copy_mode()) return 0;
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
    FeedingCall call(*this);
    if (!call.admitted() || !video_open()) return 0;
    // Every call on such a file is refused with its reason, as the other feeding calls
    // report each picture they cannot take.
    if (copy_mode()) {
        Report(L"EncodeAVFrame: a copy-mode file takes no frames, only the host's packets (WritePacket)", 0);
        return 0;
    }
    if (externalEncoder_ != nullptr) {
        const int type = externalEncoder_->GetType();
        report_errorf(errorCallback_, 0,
                      L"EncodeAVFrame: the %ls encoder takes no frames of the media library; it encodes the "
                      L"pictures of EncodeImage and EncodePlanes",
                      type == EXTERNAL_ENCODER_OPENH264   ? L"OpenH264"
                      : type == EXTERNAL_ENCODER_INTEL_QSV ? L"Quick Sync"
                                                           : L"external");
        return 0;
    }
    if (frame == nullptr) return 0;
    AVCodecContext* c = videoCodecContext_;
    if (frame->width != c->width || frame->height != c->height || frame->format != c->pix_fmt) {
        report_errorf(errorCallback_, AVERROR(EINVAL), L"EncodeAVFrame: the frame is %dx%d %s, the encoder takes %dx%d %s",
                      frame->width, frame->height, FormatName(frame->format), c->width, c->height,
                      FormatName(c->pix_fmt));
        return 0;
    }
    wchar_t why[160];
    if (!CheckPlanes(frame->data, frame->linesize, c->pix_fmt, c->width, why, std::size(why))) {
        report_errorf(errorCallback_, 0, L"EncodeAVFrame: %ls", why);
        return 0;
    }
    // Stamped in frames, as the other pictures are: encoders that reorder frames derive
    // their decode times from the frame rate, and a file may mix the host's frames with
    // planes and pictures. The packets go to the stream's time base on the way out.
    frame->pts = pts;
    frame->quality = c->global_quality;
    return encode_video(frame, true);
}
