// Shared pieces of the NVENC tests: a fixture that points the module loader at a
// stand-in driver and checks afterwards that nothing of it is held, a log recorder,
// and a codec context driven through one of the NVENC records.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "NvDriverControl.h"
#include "encoders/nvenc/NvencCodecs.h"
#include "encoders/nvenc/NvencState.h"
#include "instance/CLibraryEncoder.h"
#include "common/ErrorReport.h"
#include "common/MediaPointers.h"
#include "platform/ModuleLoader.h"

namespace nvtest {

// Records every log line (text without the context prefix) and passes it on to the
// library's own log callback, which keeps the newest error line for reports.
class LogRecorder {
public:
    struct Line {
        int level;
        std::string text;
    };

    static void Install() {
        Clear();
        av_log_set_callback(Callback);
    }
    static void Clear() {
        std::lock_guard<std::mutex> lock(Lock());
        Lines().clear();
    }
    static std::vector<Line> Take() {
        std::lock_guard<std::mutex> lock(Lock());
        std::vector<Line> lines;
        lines.swap(Lines());
        return lines;
    }
    // Whether a line with exactly this text was logged at this level.
    static bool Has(int level, const std::string& text) {
        std::lock_guard<std::mutex> lock(Lock());
        for (const Line& l : Lines())
            if (l.level == level && l.text == text) return true;
        return false;
    }
    // Whether some line contains `part`.
    static bool Contains(const std::string& part) {
        std::lock_guard<std::mutex> lock(Lock());
        for (const Line& l : Lines())
            if (l.text.find(part) != std::string::npos) return true;
        return false;
    }
    // Every line at error level or worse, one after the other.
    static std::string Errors() {
        std::lock_guard<std::mutex> lock(Lock());
        std::string all;
        for (const Line& l : Lines())
            if (l.level <= AV_LOG_ERROR) all += l.text;
        return all;
    }

private:
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static std::vector<Line>& Lines() {
        static std::vector<Line> lines;
        return lines;
    }
    static void Callback(void* context, int level, const char* format, va_list args) {
        va_list copy;
        va_copy(copy, args);
        char text[1024];
        std::vsnprintf(text, sizeof text, format, copy);
        va_end(copy);
        {
            std::lock_guard<std::mutex> lock(Lock());
            Lines().push_back({level, text});
        }
        log_callback(context, level, format, args);
    }
};

inline std::string DriverDirectory(const char* variant) { return std::string(NVSI_DRIVER_ROOT) + "/" + variant; }

inline void UseDriver(const char* variant) { platform::SetModuleDirectory(DriverDirectory(variant).c_str()); }

// Resets the stand-in, loads modules from its "driver" directory and records the log.
// After each test the stand-in must hold nothing and both modules must be unloaded.
class NvencDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        nvsi_reset();
        UseDriver("driver");
        LogRecorder::Install();
        av_log_set_level(AV_LOG_WARNING);  // the recorder still sees every line
        ClearLastErrorLine();
    }
    void TearDown() override {
        ExpectNothingHeld();
        av_log_set_callback(av_log_default_callback);
        av_log_set_level(AV_LOG_INFO);
        platform::SetModuleDirectory(nullptr);
    }
    static void ExpectNothingHeld() {
        const NvsiCounters* c = nvsi_counters();
        EXPECT_EQ(c->cudaModuleLoaded, 0) << "the CUDA module is still loaded";
        EXPECT_EQ(c->nvencModuleLoaded, 0) << "the NVENC module is still loaded";
        EXPECT_EQ(c->contexts, 0);
        EXPECT_EQ(c->currentContexts, 0);
        EXPECT_EQ(c->sessions, 0);
        EXPECT_EQ(c->inputBuffers, 0);
        EXPECT_EQ(c->bitstreamBuffers, 0);
        EXPECT_EQ(c->inputLocks, 0);
        EXPECT_EQ(c->bitstreamLocks, 0);
    }
};

// A codec context prepared for one of the NVENC records (its private state, class
// defaults and context defaults applied), 64 x 64 YUV420P at 1/30 unless changed.
class NvencContext {
public:
    explicit NvencContext(const LibraryCodec* codec) {
        context_ = avcodec_alloc_context3(nullptr);
        encoder_ = std::make_unique<CLibraryEncoder>(codec, context_);
        context_->width = 64;
        context_->height = 64;
        context_->pix_fmt = AV_PIX_FMT_YUV420P;
        context_->time_base = AVRational{1, 30};
    }
    ~NvencContext() {
        encoder_.reset();  // the encoder takes its state back before the context goes
        avcodec_free_context(&context_);
    }
    NvencContext(const NvencContext&) = delete;
    NvencContext& operator=(const NvencContext&) = delete;

    AVCodecContext* operator->() const { return context_; }
    AVCodecContext* get() const { return context_; }
    CLibraryEncoder& encoder() const { return *encoder_; }
    NvencState* state() const { return static_cast<NvencState*>(encoder_->PrivateData()); }

private:
    AVCodecContext* context_ = nullptr;
    std::unique_ptr<CLibraryEncoder> encoder_;
};

// A picture of `format` whose content moves with `index`: a diagonal gradient with a
// bright square travelling across it, so pictures differ from one frame to the next.
inline FramePtr MakeFrame(AVPixelFormat format, int width, int height, int index) {
    FramePtr yuv(av_frame_alloc());
    yuv->format = AV_PIX_FMT_YUV444P;
    yuv->width = width;
    yuv->height = height;
    if (av_frame_get_buffer(yuv.get(), 0) < 0) return nullptr;
    const int square = width / 4 > 4 ? width / 4 : 4;
    const int sx = (index * 3) % (width > square ? width - square : 1);
    const int sy = (index * 2) % (height > square ? height - square : 1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool inSquare = x >= sx && x < sx + square && y >= sy && y < sy + square;
            yuv->data[0][y * yuv->linesize[0] + x] = static_cast<uint8_t>(inSquare ? 220 : 40 + (x + y + index) % 128);
            yuv->data[1][y * yuv->linesize[1] + x] = static_cast<uint8_t>(inSquare ? 90 : 100 + (x * 2) % 56);
            yuv->data[2][y * yuv->linesize[2] + x] = static_cast<uint8_t>(inSquare ? 200 : 110 + (y * 2) % 40);
        }
    }
    if (format == AV_PIX_FMT_YUV444P) {
        yuv->pts = index;
        return yuv;
    }
    FramePtr out(av_frame_alloc());
    out->format = format;
    out->width = width;
    out->height = height;
    if (av_frame_get_buffer(out.get(), 0) < 0) return nullptr;
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_YUV444P, width, height, format, SWS_POINT, nullptr,
                                     nullptr, nullptr);
    sws_scale(sws, yuv->data, yuv->linesize, 0, height, out->data, out->linesize);
    sws_freeContext(sws);
    out->pts = index;
    return out;
}

// The planes of `frame` converted to `format`, tightly packed.
inline std::vector<uint8_t> PackedPlanes(const AVFrame* frame, AVPixelFormat format) {
    FramePtr converted(av_frame_alloc());
    converted->format = format;
    converted->width = frame->width;
    converted->height = frame->height;
    if (av_frame_get_buffer(converted.get(), 0) < 0) return {};
    SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                     frame->width, frame->height, format, SWS_POINT, nullptr, nullptr, nullptr);
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, converted->data, converted->linesize);
    sws_freeContext(sws);
    std::vector<uint8_t> bytes(av_image_get_buffer_size(format, frame->width, frame->height, 1));
    av_image_copy_to_buffer(bytes.data(), static_cast<int>(bytes.size()), converted->data, converted->linesize,
                            format, frame->width, frame->height, 1);
    return bytes;
}

struct EncodedPacket {
    int64_t pts = AV_NOPTS_VALUE, dts = AV_NOPTS_VALUE;
    int flags = 0;
    int pictureType = AV_PICTURE_TYPE_NONE;  // as recorded in the packet's side data
    std::vector<uint8_t> data;
};

// One encode call through the record; a returned packet is appended to `packets`.
inline int EncodeCall(NvencContext& ctx, const AVFrame* frame, std::vector<EncodedPacket>* packets,
                      int* got = nullptr) {
    AVPacket* packet = av_packet_alloc();
    int gotPacket = 0;
    int ret = ctx.encoder().Encode(packet, frame, &gotPacket);
    if (ret == 0 && gotPacket) {
        EncodedPacket p;
        p.pts = packet->pts;
        p.dts = packet->dts;
        p.flags = packet->flags;
        p.data.assign(packet->data, packet->data + packet->size);
        size_t size = 0;
        const uint8_t* stats = av_packet_get_side_data(packet, AV_PKT_DATA_QUALITY_STATS, &size);
        if (stats && size >= 5) p.pictureType = stats[4];
        packets->push_back(std::move(p));
    }
    if (got) *got = gotPacket;
    av_packet_free(&packet);
    return ret;
}

// Decodes packets of `codec` (with `extradata`, if any) into pictures of `format`,
// tightly packed; empty entries are pictures that did not decode.
inline std::vector<std::vector<uint8_t>> DecodePackets(AVCodecID codec, const uint8_t* extradata, int extradataSize,
                                                       const std::vector<EncodedPacket>& packets,
                                                       AVPixelFormat format) {
    std::vector<std::vector<uint8_t>> pictures;
    const AVCodec* decoder = avcodec_find_decoder(codec);
    AVCodecContext* dc = avcodec_alloc_context3(decoder);
    if (extradata && extradataSize > 0) {
        dc->extradata = static_cast<uint8_t*>(av_mallocz(extradataSize + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(dc->extradata, extradata, extradataSize);
        dc->extradata_size = extradataSize;
    }
    if (avcodec_open2(dc, decoder, nullptr) < 0) {
        avcodec_free_context(&dc);
        return pictures;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto receive = [&]() {
        while (avcodec_receive_frame(dc, frame) == 0) {
            pictures.push_back(PackedPlanes(frame, format));
            av_frame_unref(frame);
        }
    };
    for (const EncodedPacket& p : packets) {
        av_new_packet(pkt, static_cast<int>(p.data.size()));
        std::memcpy(pkt->data, p.data.data(), p.data.size());
        pkt->pts = p.pts;
        pkt->dts = p.dts;
        avcodec_send_packet(dc, pkt);
        av_packet_unref(pkt);
        receive();
    }
    avcodec_send_packet(dc, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dc);
    return pictures;
}

}  // namespace nvtest
