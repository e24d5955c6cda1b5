// Audio feeding.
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

int CTovimar::encode_audio(const AVFrame* frame, bool report) {
    AVCodecContext* c = audioCodecContext_;
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        if (report) Report(L"Error encoding audio frame", AVERROR(ENOMEM));
        return 0;
    }
    int ret = avcodec_send_frame(c, frame);
    if (ret < 0) {
        if (ret == AVERROR_EOF && frame == nullptr) return 1;
        if (report) Report(L"Error encoding audio frame", ret);
        return 0;
    }
    int result = 1;
    for (;;) {
        ret = avcodec_receive_packet(c, packet.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
        if (ret < 0) {
            if (report) Report(L"Error encoding audio frame", ret);
            return 0;
        }
        // Packets of fed frames are key frames; the drain leaves the encoder's flags.
        if (frame) packet->flags |= AV_PKT_FLAG_KEY;
        packet->stream_index = audioStream_->index;
        av_packet_rescale_ts(packet.get(), c->time_base, audioStream_->time_base);
        int written;
        {
            boost::lock_guard<boost::mutex> lock(writeMutex_);
            audioBytes_ += packet->size;
            written = av_interleaved_write_frame(formatContext_, packet.get());
        }
        av_packet_unref(packet.get());
        if (written != 0) {
            if (report) Report(L"Error while writing audio frame.", written);
            result = 0;
        }
    }
    return result;
}

void CTovimar::flush_audio_remainder() {}

// The feeding slots: not built yet.
int CTovimar::WriteAudio(const uint8_t*, int) { return 0; }
int CTovimar::WriteAudioPlanar(const uint8_t*, const uint8_t*, int) { return 0; }
int CTovimar::limit_audio_duration(int) { return 0; }
int CTovimar::encode_and_write_audio(const uint8_t*, const uint8_t*, int) { return 0; }
