// Streams with B pictures from the registered NVENC codec records, muxed into files and
// read back: the time stamps the encoder gives reordered pictures must be ones a muxer
// accepts and a player can follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "support/NvencTestSupport.h"
#include "instance/CCodecRegistry.h"
#include "instance/CTovimar.h"
#include "support/MediaFile.h"

namespace {

using nvtest::EncodedPacket;
using nvtest::LogRecorder;
using nvtest::NvencContext;

class NvencBFrameMux : public nvtest::NvencDriverTest {};

constexpr int kWidth = 160, kHeight = 120, kFrames = 50, kGop = 25;

// Muxes `packets` (time base 1/25) as the one stream of a file; "" or the failure.
std::string Mux(const std::string& path, const AVCodecContext* codec, const std::vector<EncodedPacket>& packets) {
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, nullptr, path.c_str()) < 0) return "no output context";
    std::string failure;
    AVStream* stream = avformat_new_stream(out, nullptr);
    AVPacket* packet = av_packet_alloc();
    if (stream == nullptr || avcodec_parameters_from_context(stream->codecpar, codec) < 0) failure = "no stream";
    if (failure.empty()) {
        stream->time_base = codec->time_base;
        if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out, nullptr) < 0)
            failure = "no header";
    }
    for (size_t i = 0; failure.empty() && i < packets.size(); ++i) {
        const EncodedPacket& p = packets[i];
        if (av_new_packet(packet, static_cast<int>(p.data.size())) < 0) failure = "no packet";
        if (!failure.empty()) break;
        std::copy(p.data.begin(), p.data.end(), packet->data);
        packet->pts = p.pts;
        packet->dts = p.dts;
        packet->duration = 1;
        packet->flags = p.flags;
        packet->stream_index = stream->index;
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        const int ret = av_interleaved_write_frame(out, packet);
        if (ret < 0) failure = "packet " + std::to_string(i) + " refused (" + std::to_string(ret) + ")";
    }
    if (failure.empty() && av_write_trailer(out) < 0) failure = "no trailer";
    av_packet_free(&packet);
    avio_closep(&out->pb);
    avformat_free_context(out);
    return failure;
}

}  // namespace

TEST_F(NvencBFrameMux, StreamsWithBPicturesMuxIntoMp4AndMkvAndPlayInDisplayOrder) {
    CTovimar::Instance();  // registers the records
    struct Case {
        const char* codecName;
        const char* file;
        bool reordered;  // the stand-in makes H.264 B pictures; its HEVC has none
    } cases[] = {
        {"brix_nvenc_h264", "h264.mp4", true},
        {"brix_nvenc_h264", "h264.mkv", true},
        {"brix_nvenc_hevc", "hevc.mp4", false},
        {"brix_nvenc_hevc", "hevc.mkv", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        nvsi_reset();
        LogRecorder::Clear();
        const LibraryCodec* record = CCodecRegistry::Instance().FindEncoderByName(c.codecName);
        ASSERT_NE(record, nullptr);
        NvencContext ctx(record);
        ctx->width = kWidth;
        ctx->height = kHeight;
        ctx->time_base = AVRational{1, 25};
        ctx->gop_size = kGop;
        ctx->max_b_frames = 2;
        ctx->global_quality = 20;
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // both containers want the parameter sets up front
        ASSERT_EQ(ctx.encoder().Open(), 0) << LogRecorder::Errors();
        EXPECT_EQ(ctx->has_b_frames, 2);

        std::vector<EncodedPacket> packets;
        for (int i = 0; i < kFrames; ++i) {
            FramePtr frame = nvtest::MakeFrame(AV_PIX_FMT_YUV420P, kWidth, kHeight, i);
            ASSERT_EQ(nvtest::EncodeCall(ctx, frame.get(), &packets), 0) << "frame " << i;
        }
        for (int got = 1; got;) ASSERT_EQ(nvtest::EncodeCall(ctx, nullptr, &packets, &got), 0);
        ASSERT_EQ(packets.size(), static_cast<size_t>(kFrames));
        // What the muxer is given: decode time never above presentation time, and only
        // moving forward (the muxer refuses anything else).
        bool outOfOrder = false;
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_LE(packets[i].dts, packets[i].pts) << "packet " << i;
            if (i == 0) continue;
            EXPECT_GT(packets[i].dts, packets[i - 1].dts) << "packet " << i;
            outOfOrder |= packets[i].pts < packets[i - 1].pts;
        }
        EXPECT_EQ(outOfOrder, c.reordered);

        const std::string path = testsupport::OutputPath(c.file);
        ASSERT_EQ(Mux(path, ctx.get(), packets), "");
        ctx.encoder().Close();
        ExpectNothingHeld();

        testsupport::MediaFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();
        ASSERT_EQ(file.Streams().size(), 1u);
        EXPECT_EQ(file.Streams()[0].codecId, ctx->codec_id);
        // Every picture is there; in the file too the time stamps decode before they show,
        // and decode time only moves forward. (Matroska keeps no decode times: the reader
        // works them out, all but the first.)
        std::vector<testsupport::PacketInfo> stored = file.PacketsOf(0);
        ASSERT_EQ(stored.size(), static_cast<size_t>(kFrames));
        const bool storesDts = file.FormatName() != "matroska,webm";
        std::vector<int64_t> shown;
        int64_t lastDts = AV_NOPTS_VALUE;
        for (size_t i = 0; i < stored.size(); ++i) {
            SCOPED_TRACE("packet " + std::to_string(i));
            ASSERT_NE(stored[i].pts, AV_NOPTS_VALUE);
            if (storesDts || i > 0) {
                ASSERT_NE(stored[i].dts, AV_NOPTS_VALUE);
                EXPECT_LE(stored[i].dts, stored[i].pts);
                if (lastDts != AV_NOPTS_VALUE) {
                    EXPECT_GT(stored[i].dts, lastDts);
                }
                lastDts = stored[i].dts;
            }
            EXPECT_EQ((stored[i].flags & AV_PKT_FLAG_KEY) != 0, packets[i].pts % kGop == 0);
            shown.push_back(stored[i].pts);
        }
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end()) << "two pictures share a pts";

        // Played back, the pictures come in display order and look like the fed ones.
        std::vector<testsupport::Picture> pictures = file.DecodeVideo(0, AV_PIX_FMT_YUV420P);
        ASSERT_EQ(pictures.size(), static_cast<size_t>(kFrames));
        double worst = 99;
        for (int i = 0; i < kFrames; ++i) {
            if (i > 0) {
                EXPECT_GT(pictures[i].pts, pictures[i - 1].pts) << "picture " << i;
            }
            FramePtr fed = nvtest::MakeFrame(AV_PIX_FMT_YUV420P, kWidth, kHeight, i);
            std::vector<uint8_t> expected = nvtest::PackedPlanes(fed.get(), AV_PIX_FMT_YUV420P);
            std::vector<uint8_t> got;
            for (int k = 0; k < 3; ++k)
                got.insert(got.end(), pictures[i].planes[k].begin(), pictures[i].planes[k].end());
            worst = std::min(worst, testsupport::Psnr(expected, got));
        }
        EXPECT_GT(worst, 32.0);
    }
}
