// Video feeding and packet writing.
#include <memory>

#include <boost/thread/locks.hpp>

#include "instance/CTovimar.h"
#include "instance/ErrorReport.h"

namespace {

struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

}  // namespace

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
    av_packet_rescale_ts(packet, owner->videoCodecContext_->time_base, owner->videoStream_->time_base);
    packet->stream_index = owner->videoStream_->index;
    owner->write_video_locked(packet);
    av_packet_unref(packet);
    return true;
}

// The feeding slots: not built yet.
int CTovimar::EncodeImage(int, uint8_t*) { return 0; }
int CTovimar::WritePacket(int, const uint8_t*, int, int) { return 0; }
int CTovimar::EncodeAVFrame(int, AVFrame*) { return 0; }
int CTovimar::EncodePlanes(int, const VideoPlanes*) { return 0; }
