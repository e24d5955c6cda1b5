/*
 * Loads the stream descriptions and packets of a media file into memory, decodes chosen streams
 * from those packets, and compares byte arrays by PSNR. Open has to succeed first: it fills the
 * lists the later calls read and closes the file again. Decoding reopens the file by its stored
 * path just to set up a decoder, so the file must still be there, and then feeds it the packets
 * held in memory. Picture and sample conversion run as callbacks inside one shared send-and-drain
 * loop.
 */
#include "support/MediaFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace testsupport {

// The lists are cleared before the open, so a failed call leaves no streams or packets of an
// earlier file. error_ is written on failure and not cleared on success: read it after a false
// return.
bool MediaFile::Open(const std::string& path) {
    path_ = path;
    streams_.clear();
    packets_.clear();
    AVFormatContext* fc = nullptr;
    int ret = avformat_open_input(&fc, path.c_str(), nullptr, nullptr);
    if (ret < 0) {
        error_ = "avformat_open_input failed: " + std::to_string(ret);
        return false;
    }
    // Reads ahead in the file to fill in parameters that the container header may lack, so it has
    // to come before the copy below.
    avformat_find_stream_info(fc, nullptr);
    formatName_ = fc->iformat->name;
    for (unsigned i = 0; i < fc->nb_streams; ++i) {
        const AVCodecParameters* p = fc->streams[i]->codecpar;
        StreamInfo s;
        s.index = static_cast<int>(i);
        s.type = p->codec_type;
        s.codecId = p->codec_id;
        s.codecTag = p->codec_tag;
        s.width = p->width;
        s.height = p->height;
        s.format = p->format;
        s.sampleRate = p->sample_rate;
        s.channels = p->ch_layout.nb_channels;
        s.timeBase = fc->streams[i]->time_base;
        // Copied, because closing the input frees the codec parameters and their extradata.
        if (p->extradata && p->extradata_size > 0) s.extradata.assign(p->extradata, p->extradata + p->extradata_size);
        streams_.push_back(s);
    }
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fc, pkt) >= 0) {
        PacketInfo info;
        info.stream = pkt->stream_index;
        info.pts = pkt->pts;
        info.dts = pkt->dts;
        info.duration = pkt->duration;
        info.flags = pkt->flags;
        info.size = pkt->size;
        // The bytes are copied before av_packet_unref gives up the packet's buffer.
        info.data.assign(pkt->data, pkt->data + pkt->size);
        packets_.push_back(std::move(info));
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fc);
    return true;
}

std::vector<PacketInfo> MediaFile::PacketsOf(int stream) const {
    std::vector<PacketInfo> out;
    for (const auto& p : packets_)
        if (p.stream == stream) out.push_back(p);
    return out;
}

namespace {

// Opens a decoder for the stream as stored in the file.
AVCodecContext* OpenDecoder(const std::string& path, int stream) {
    // Returns null when the file does not open, the index is too high, no decoder exists or the
    // decoder refuses to open. Otherwise the caller owns the context and must free it.
    AVFormatContext* fc = nullptr;
    if (avformat_open_input(&fc, path.c_str(), nullptr, nullptr) < 0) return nullptr;
    avformat_find_stream_info(fc, nullptr);
    AVCodecContext* ctx = nullptr;
    if (stream < static_cast<int>(fc->nb_streams)) {
        const AVCodecParameters* p = fc->streams[stream]->codecpar;
        const AVCodec* dec = avcodec_find_decoder(p->codec_id);
        if (dec) {
            ctx = avcodec_alloc_context3(dec);
            avcodec_parameters_to_context(ctx, p);
            ctx->pkt_timebase = fc->streams[stream]->time_base;
            ctx->thread_count = 1;
            // Freeing also sets ctx to null, which is what the caller tests for.
            if (avcodec_open2(ctx, dec, nullptr) < 0) avcodec_free_context(&ctx);
        }
    }
    // The decoder holds its own copy of the parameters, so the input can be closed before decoding
    // starts.
    avformat_close_input(&fc);
    return ctx;
}

// The frame passed to onFrame is borrowed: it is unreferenced right after the call and reused, so
// the callback must copy what it keeps.
template <class OnFrame>
void DecodeAll(AVCodecContext* ctx, const std::vector<PacketInfo>& packets, OnFrame onFrame) {
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&]() {
        while (avcodec_receive_frame(ctx, frame) >= 0) {
            onFrame(frame);
            av_frame_unref(frame);
        }
    };
    for (const auto& p : packets) {
        // av_new_packet adds the zeroed padding that decoders may read past the end; the stored
        // vector has none.
        av_new_packet(pkt, p.size);
        if (p.size) memcpy(pkt->data, p.data.data(), p.size);
        pkt->pts = p.pts;
        pkt->dts = p.dts;
        pkt->flags = p.flags;
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        // Taking out all ready frames after each packet keeps the decoder from refusing the next
        // one because its output is full.
        drain();
    }
    // A null packet starts the flush, which releases frames still held back, for example for
    // B-frame reordering.
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
}

}  // namespace

std::vector<Picture> MediaFile::DecodeVideo(int stream, AVPixelFormat format) const {
    std::vector<Picture> out;
    AVCodecContext* ctx = OpenDecoder(path_, stream);
    if (!ctx) return out;
    DecodeAll(ctx, PacketsOf(stream), [&](AVFrame* f) {
        Picture pic;
        pic.width = f->width;
        pic.height = f->height;
        pic.format = format;
        pic.pts = f->pts;
        uint8_t* data[4] = {nullptr};
        int lines[4] = {0};
        // Alignment 1 makes each line size equal the bytes in a row, so the planes carry no
        // padding.
        av_image_alloc(data, lines, f->width, f->height, format, 1);
        SwsContext* sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                         f->height, format, SWS_POINT, nullptr, nullptr, nullptr);
        sws_scale(sws, f->data, f->linesize, 0, f->height, data, lines);
        sws_freeContext(sws);
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
        for (int i = 0; i < 4 && data[i]; ++i) {
            int h = f->height;
            // Chroma height is rounded up: with height 5 and a shift of 1, -5 >> 1 is -3, giving 3
            // rows, where 5 >> 1 would lose one.
            if (i == 1 || i == 2) h = -((-f->height) >> d->log2_chroma_h);
            pic.linesize[i] = lines[i];
            pic.planes[i].assign(data[i], data[i] + static_cast<size_t>(lines[i]) * h);
        }
        // The planes share a single allocation that starts at data[0].
        av_freep(&data[0]);
        out.push_back(std::move(pic));
    });
    avcodec_free_context(&ctx);
    return out;
}

std::vector<float> MediaFile::DecodeAudio(int stream, int* channels, int* sampleRate) const {
    std::vector<float> out;
    AVCodecContext* ctx = OpenDecoder(path_, stream);
    if (!ctx) return out;
    // Both outputs stay untouched when no decoder could be opened.
    if (channels) *channels = ctx->ch_layout.nb_channels;
    if (sampleRate) *sampleRate = ctx->sample_rate;
    DecodeAll(ctx, PacketsOf(stream), [&](AVFrame* f) {
        int ch = f->ch_layout.nb_channels;
        // Samples are appended from this index. The pointer is formed after the resize, which may
        // move the vector's storage.
        size_t base = out.size();
        out.resize(base + static_cast<size_t>(f->nb_samples) * ch);
        SwrContext* swr = nullptr;
        // The copy releases what the destination held first: it must start empty.
        AVChannelLayout layout{};
        av_channel_layout_copy(&layout, &f->ch_layout);
        // Layout and rate are the same on both sides, so just the sample format changes and the
        // sample count stays as it was.
        swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLT, f->sample_rate, &layout,
                            static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        swr_init(swr);
        uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out.data() + base)};
        swr_convert(swr, dst, f->nb_samples, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        swr_free(&swr);
        av_channel_layout_uninit(&layout);
    });
    avcodec_free_context(&ctx);
    return out;
}

// Takes the lowest pts and the highest end, since packets may be stored out of display order. Ten
// packets of duration 1 from pts 0 at time base 1/25 give 10 / 25 = 0.4 seconds.
double MediaFile::StreamSeconds(int stream) const {
    int64_t first = AV_NOPTS_VALUE, last = AV_NOPTS_VALUE;
    for (const auto& p : packets_) {
        if (p.stream != stream || p.pts == AV_NOPTS_VALUE) continue;
        if (first == AV_NOPTS_VALUE || p.pts < first) first = p.pts;
        if (last == AV_NOPTS_VALUE || p.pts + p.duration > last) last = p.pts + p.duration;
    }
    if (first == AV_NOPTS_VALUE || stream >= static_cast<int>(streams_.size())) return 0;
    return static_cast<double>(last - first) * av_q2d(streams_[stream].timeBase);
}

// A mean squared error of 1 gives 10 * log10(65025), about 48.1 dB. Empty input gives 0, and
// identical input returns early because the division would be by zero.
double Psnr(const uint8_t* a, const uint8_t* b, size_t count) {
    if (count == 0) return 0;
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    if (sum == 0) return 99.0;
    double mse = sum / static_cast<double>(count);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return a.size() == b.size() ? Psnr(a.data(), b.data(), a.size()) : 0.0;
}

std::string OutputPath(const std::string& fileName) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string leaf = info ? std::string(info->test_suite_name()) + "." + info->name() : "misc";
    // Parameterised tests have slashes in their names, which would turn into nested directories:
    // "A/B.c/0" becomes "A_B.c_0".
    for (char& c : leaf)
        if (c == '/' || c == ' ') c = '_';
    std::string dir = std::string(TOVIMAR_TEST_OUTPUT_DIR) + "/" + leaf;
    std::filesystem::create_directories(dir);
    std::string path = dir + "/" + fileName;
    // Removes what an earlier run left, so a test cannot pass on an old file. The new file is not
    // created here.
    std::filesystem::remove(path);
    return path;
}

}  // namespace testsupport
