// Setting up the NVENC encoder against the stand-in driver: the configuration the
// driver is given (captured by the stand-in), the global header and side data, and
// the release of everything when a step fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/NvencTestSupport.h"
#include "encoders/nvenc/NvencInit.h"
#include "support/ReportLog.h"

namespace {

using nvtest::LogRecorder;
using nvtest::NvencContext;

class NvencSetup : public nvtest::NvencDriverTest {
protected:
    // Opens the codec and returns what the driver was given.
    static void OpenAndCapture(NvencContext& ctx, NV_ENC_INITIALIZE_PARAMS* init, NV_ENC_CONFIG* config) {
        ASSERT_EQ(ctx.encoder().Open(), 0) << LogRecorder::Errors();
        ASSERT_TRUE(nvsi_captured_init(init, config));
    }
};

constexpr uint32_t kUnset = 0xFFFFFFFFu;

}  // namespace

TEST_F(NvencSetup, RateControlFollowsTheContextAndTheOptions) {
    struct Case {
        const char* name;
        std::function<void(NvencContext&)> setUp;
        uint32_t mode;
        uint32_t constQp;  // kUnset: not checked
        uint32_t averageBitRate, maxBitRate, vbvBufferSize;
        uint32_t minQp, maxQp;  // kUnset: the QP limits are off
        uint32_t initialP, initialI, initialB;  // kUnset: no initial QP
        bool h264QualityTools;  // adaptive transform enabled and FMO disabled
    } cases[] = {
        {"constant QP 23", [](NvencContext& c) { c->global_quality = 23; }, NV_ENC_PARAMS_RC_CONSTQP, 23,
         2000000, 0, 4000000, kUnset, kUnset, kUnset, kUnset, kUnset, false},
        {"QP 0 is plain VBR", [](NvencContext& c) { c->global_quality = 0; }, NV_ENC_PARAMS_RC_VBR, kUnset,
         2000000, 0, 4000000, kUnset, kUnset, 26, 20, 33, false},
        {"average bit rate", [](NvencContext& c) { c->bit_rate = 8000000; }, NV_ENC_PARAMS_RC_VBR, kUnset,
         8000000, 0, 16000000, kUnset, kUnset, 26, 20, 33, false},
        {"QP range with maximum bit rate",
         [](NvencContext& c) {
             c->qmin = 18;
             c->qmax = 30;
             c->rc_max_rate = 20000000;
         },
         NV_ENC_PARAMS_RC_VBR_MINQP, kUnset, 2000000, 20000000, 4000000, 18, 30, 21, 16, 27, false},
        {"QP range with 2pass",
         [](NvencContext& c) {
             c->qmin = 18;
             c->qmax = 30;
             c.encoder().SetOption("preset", "hq");
             c.encoder().SetOption("2pass", "1");
         },
         NV_ENC_PARAMS_RC_2_PASS_VBR, kUnset, 2000000, 0, 4000000, 18, 30, 21, 16, 27, true},
        {"cbr", [](NvencContext& c) { c.encoder().SetOption("cbr", "1"); }, NV_ENC_PARAMS_RC_CBR, kUnset, 2000000,
         0, 4000000, kUnset, kUnset, kUnset, kUnset, kUnset, false},
        {"cbr with 2pass",
         [](NvencContext& c) {
             c.encoder().SetOption("preset", "hq");
             c.encoder().SetOption("cbr", "1");
             c.encoder().SetOption("2pass", "1");
         },
         NV_ENC_PARAMS_RC_2_PASS_QUALITY, kUnset, 2000000, 0, 4000000, kUnset, kUnset, kUnset, kUnset, kUnset, true},
        {"the medium preset is one pass whatever 2pass says",
         [](NvencContext& c) {
             c.encoder().SetOption("cbr", "1");
             c.encoder().SetOption("2pass", "1");
         },
         NV_ENC_PARAMS_RC_CBR, kUnset, 2000000, 0, 4000000, kUnset, kUnset, kUnset, kUnset, kUnset, false},
        {"slow preset runs two passes", [](NvencContext& c) { c.encoder().SetOption("preset", "slow"); },
         NV_ENC_PARAMS_RC_2_PASS_VBR, kUnset, 2000000, 0, 4000000, kUnset, kUnset, 26, 20, 33, false},
        {"low-latency preset runs two passes by default", [](NvencContext& c) { c.encoder().SetOption("preset", "ll"); },
         NV_ENC_PARAMS_RC_2_PASS_VBR, kUnset, 2000000, 0, 4000000, kUnset, kUnset, 26, 20, 33, false},
        {"slow preset with cbr", [](NvencContext& c) {
             c.encoder().SetOption("preset", "slow");
             c.encoder().SetOption("cbr", "1");
         },
         NV_ENC_PARAMS_RC_2_PASS_QUALITY, kUnset, 2000000, 0, 4000000, kUnset, kUnset, kUnset, kUnset, kUnset, true},
        {"lossless preset", [](NvencContext& c) { c.encoder().SetOption("preset", "lossless"); },
         NV_ENC_PARAMS_RC_CONSTQP, 0, 2000000, 0, 4000000, kUnset, kUnset, kUnset, kUnset, kUnset, false},
        {"lossless preset wins over a QP", [](NvencContext& c) {
             c.encoder().SetOption("preset", "losslesshp");
             c->global_quality = 30;
         },
         NV_ENC_PARAMS_RC_CONSTQP, 0, 2000000, 0, 4000000, kUnset, kUnset, kUnset, kUnset, kUnset, false},
        {"no bit rate takes the preset's as the maximum", [](NvencContext& c) { c->bit_rate = 0; },
         NV_ENC_PARAMS_RC_VBR, kUnset, kNvsiPresetAverageBitRate, kNvsiPresetAverageBitRate,
         2 * kNvsiPresetAverageBitRate, kUnset, kUnset, 26, 20, 33, false},
        {"buffer size given", [](NvencContext& c) { c->rc_buffer_size = 3000000; }, NV_ENC_PARAMS_RC_VBR, kUnset,
         2000000, 0, 3000000, kUnset, kUnset, 26, 20, 33, false},
        {"no quantiser factors", [](NvencContext& c) { c->i_quant_factor = 0; }, NV_ENC_PARAMS_RC_VBR, kUnset,
         2000000, 0, 4000000, kUnset, kUnset, 26, 26, 26, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nvsi_reset();
        LogRecorder::Clear();
        NvencContext ctx(&NvencH264Codec);
        c.setUp(ctx);
        NV_ENC_INITIALIZE_PARAMS init{};
        NV_ENC_CONFIG config{};
        OpenAndCapture(ctx, &init, &config);
        const NV_ENC_RC_PARAMS& rc = config.rcParams;
        const NV_ENC_CONFIG_H264& h = config.encodeCodecConfig.h264Config;
        EXPECT_EQ(rc.rateControlMode, c.mode);
        if (c.constQp != kUnset) {
            EXPECT_EQ(rc.constQP.qpInterP, c.constQp);
            EXPECT_EQ(rc.constQP.qpInterB, c.constQp);
            EXPECT_EQ(rc.constQP.qpIntra, c.constQp);
            EXPECT_EQ(ctx->qmin, -1);
            EXPECT_EQ(ctx->qmax, -1);
        }
        EXPECT_EQ(h.qpPrimeYZeroTransformBypassFlag, c.constQp == 0 ? 1u : 0u);
        EXPECT_EQ(rc.averageBitRate, c.averageBitRate);
        EXPECT_EQ(rc.maxBitRate, c.maxBitRate);
        EXPECT_EQ(rc.vbvBufferSize, c.vbvBufferSize);
        EXPECT_EQ(rc.enableMinQP, c.minQp != kUnset ? 1u : 0u);
        EXPECT_EQ(rc.enableMaxQP, c.maxQp != kUnset ? 1u : 0u);
        if (c.minQp != kUnset) {
            EXPECT_EQ(rc.minQP.qpInterP, c.minQp);
            EXPECT_EQ(rc.minQP.qpIntra, c.minQp);
            EXPECT_EQ(rc.maxQP.qpInterB, c.maxQp);
        }
        EXPECT_EQ(rc.enableInitialRCQP, c.initialP != kUnset ? 1u : 0u);
        if (c.initialP != kUnset) {
            EXPECT_EQ(rc.initialRCQP.qpInterP, c.initialP);
            EXPECT_EQ(rc.initialRCQP.qpIntra, c.initialI);
            EXPECT_EQ(rc.initialRCQP.qpInterB, c.initialB);
        }
        EXPECT_EQ(h.adaptiveTransformMode,
                  c.h264QualityTools ? NV_ENC_H264_ADAPTIVE_TRANSFORM_ENABLE : NV_ENC_H264_ADAPTIVE_TRANSFORM_AUTOSELECT);
        EXPECT_EQ(h.fmoMode, c.h264QualityTools ? NV_ENC_H264_FMO_DISABLE : NV_ENC_H264_FMO_AUTOSELECT);
        EXPECT_EQ(ctx->bit_rate, c.averageBitRate);

        // The coded-picture-buffer properties travel with the context.
        ASSERT_EQ(ctx->nb_coded_side_data, 1);
        ASSERT_EQ(ctx->coded_side_data[0].type, AV_PKT_DATA_CPB_PROPERTIES);
        const auto* cpb = reinterpret_cast<const AVCPBProperties*>(ctx->coded_side_data[0].data);
        EXPECT_EQ(cpb->max_bitrate, c.maxBitRate);
        EXPECT_EQ(cpb->avg_bitrate, c.averageBitRate);
        EXPECT_EQ(cpb->buffer_size, static_cast<int>(c.vbvBufferSize));

        // Whatever the mode, the stand-in made real pictures of it.
        std::vector<nvtest::EncodedPacket> packets;
        for (int i = 0; i < 3; ++i) {
            FramePtr frame = nvtest::MakeFrame(ctx->pix_fmt, ctx->width, ctx->height, i);
            EXPECT_EQ(nvtest::EncodeCall(ctx, frame.get(), &packets), 0);
        }
        EXPECT_EQ(packets.size(), 1u);
        ctx.encoder().Close();
        ExpectNothingHeld();
    }
}

TEST_F(NvencSetup, GeometryProfilesLevelsAndTiers) {
    struct Case {
        const char* name;
        const LibraryCodec* codec;
        int width, height;
        AVRational sar;
        std::function<void(NvencContext&)> setUp;
        int bufferWidth, bufferHeight;
        uint32_t darWidth, darHeight;
        const GUID* profile;
        int contextProfile;
        uint32_t chroma;  // H.264 chroma format; 0 for HEVC
        uint32_t level, tier;
    } cases[] = {
        {"1920x1080", &NvencH264Codec, 1920, 1080, {0, 1}, nullptr, 1920, 1088, 1920, 1080,
         &NV_ENC_H264_PROFILE_MAIN_GUID, 77, 1, 0, 0},
        {"1366x768", &NvencH264Codec, 1366, 768, {1, 1}, nullptr, 1376, 768, 1366, 768,
         &NV_ENC_H264_PROFILE_MAIN_GUID, 77, 1, 0, 0},
        {"720x576 square pixels", &NvencH264Codec, 720, 576, {1, 1}, nullptr, 736, 576, 11, 9,
         &NV_ENC_H264_PROFILE_MAIN_GUID, 77, 1, 0, 0},
        {"720x576 aspect 16:11", &NvencH264Codec, 720, 576, {16, 11}, nullptr, 736, 576, 16, 9,
         &NV_ENC_H264_PROFILE_MAIN_GUID, 77, 1, 0, 0},
        {"720x480 aspect 8:9", &NvencH264Codec, 720, 480, {8, 9}, nullptr, 736, 480, 176, 135,
         &NV_ENC_H264_PROFILE_MAIN_GUID, 77, 1, 0, 0},
        {"aspect 1:2 is applied too", &NvencH264Codec, 640, 480, {1, 2}, nullptr, 640, 480, 2, 3,
         &NV_ENC_H264_PROFILE_MAIN_GUID, 77, 1, 0, 0},
        {"baseline level 4.1", &NvencH264Codec, 64, 64, {0, 1},
         [](NvencContext& c) {
             c.encoder().SetOption("profile", "baseline");
             c.encoder().SetOption("level", "4.1");
         },
         64, 64, 64, 64, &NV_ENC_H264_PROFILE_BASELINE_GUID, 66, 1, 41, 0},
        {"high level 1.0b", &NvencH264Codec, 64, 64, {0, 1},
         [](NvencContext& c) {
             c.encoder().SetOption("profile", "high");
             c.encoder().SetOption("level", "1.0b");
         },
         64, 64, 64, 64, &NV_ENC_H264_PROFILE_HIGH_GUID, 100, 1, 9, 0},
        {"YUV444P forces the 4:4:4 profile", &NvencH264Codec, 64, 64, {0, 1},
         [](NvencContext& c) { c->pix_fmt = AV_PIX_FMT_YUV444P; }, 64, 64, 64, 64,
         &NV_ENC_H264_PROFILE_HIGH_444_GUID, 244, 3, 0, 0},
        {"high444p from YUV420P", &NvencH264Codec, 64, 64, {0, 1},
         [](NvencContext& c) { c.encoder().SetOption("profile", "high444p"); }, 64, 64, 64, 64,
         &NV_ENC_H264_PROFILE_HIGH_444_GUID, 244, 3, 0, 0},
        {"HEVC main tier", &NvencHevcCodec, 68, 68, {0, 1}, nullptr, 96, 96, 68, 68,
         &NV_ENC_HEVC_PROFILE_MAIN_GUID, 1, 0, 0, NV_ENC_TIER_HEVC_MAIN},
        {"HEVC high tier level 6.2", &NvencHevcCodec, 64, 64, {0, 1},
         [](NvencContext& c) {
             c.encoder().SetOption("tier", "high");
             c.encoder().SetOption("level", "6.2");
         },
         64, 64, 64, 64, &NV_ENC_HEVC_PROFILE_MAIN_GUID, 1, 0, 186, NV_ENC_TIER_HEVC_HIGH},
        {"HEVC level 4.1", &NvencHevcCodec, 64, 64, {0, 1},
         [](NvencContext& c) { c.encoder().SetOption("level", "4.1"); }, 64, 64, 64, 64,
         &NV_ENC_HEVC_PROFILE_MAIN_GUID, 1, 0, 123, NV_ENC_TIER_HEVC_MAIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nvsi_reset();
        LogRecorder::Clear();
        NvencContext ctx(c.codec);
        ctx->width = c.width;
        ctx->height = c.height;
        ctx->sample_aspect_ratio = c.sar;
        ctx->time_base = AVRational{1, 60};
        ctx->gop_size = 120;
        if (c.setUp) c.setUp(ctx);
        NV_ENC_INITIALIZE_PARAMS init{};
        NV_ENC_CONFIG config{};
        OpenAndCapture(ctx, &init, &config);
        EXPECT_EQ(init.encodeWidth, static_cast<uint32_t>(c.width));
        EXPECT_EQ(init.encodeHeight, static_cast<uint32_t>(c.height));
        EXPECT_EQ(init.darWidth, c.darWidth);
        EXPECT_EQ(init.darHeight, c.darHeight);
        EXPECT_EQ(init.frameRateNum, 60u);
        EXPECT_EQ(init.frameRateDen, 1u);
        EXPECT_EQ(init.enablePTD, 1u);
        EXPECT_EQ(init.enableEncodeAsync, 0u);
        EXPECT_TRUE(init.encodeGUID == (c.codec == &NvencH264Codec ? NV_ENC_CODEC_H264_GUID : NV_ENC_CODEC_HEVC_GUID));
        EXPECT_EQ(ctx.state()->input_slots[3].width, c.bufferWidth);
        EXPECT_EQ(ctx.state()->input_slots[3].height, c.bufferHeight);
        EXPECT_TRUE(config.profileGUID == *c.profile);
        EXPECT_EQ(ctx->profile, c.contextProfile);
        // The instance's GOP: one reference picture, no B frames, IDR every GOP.
        EXPECT_EQ(config.frameIntervalP, 1);
        EXPECT_EQ(config.gopLength, 120u);
        EXPECT_EQ(config.frameFieldMode, NV_ENC_PARAMS_FRAME_FIELD_MODE_FRAME);
        EXPECT_EQ(ctx.state()->last_dts, AV_NOPTS_VALUE);
        EXPECT_EQ(ctx->has_b_frames, 0);
        if (c.codec == &NvencH264Codec) {
            const NV_ENC_CONFIG_H264& h = config.encodeCodecConfig.h264Config;
            EXPECT_EQ(h.chromaFormatIDC, c.chroma);
            EXPECT_EQ(h.level, c.level);
            EXPECT_EQ(h.idrPeriod, 120u);
            EXPECT_EQ(h.maxNumRefFrames, 1u);
            EXPECT_EQ(h.sliceMode, 3u);
            EXPECT_EQ(h.sliceModeData, 1u);
            EXPECT_EQ(h.h264VUIParameters.videoSignalTypePresentFlag, 1u);
            EXPECT_EQ(h.h264VUIParameters.colourDescriptionPresentFlag, 1u);
            EXPECT_EQ(h.h264VUIParameters.colourMatrix, static_cast<uint32_t>(AVCOL_SPC_UNSPECIFIED));
            EXPECT_EQ(h.h264VUIParameters.videoFullRangeFlag, 0u);
        } else {
            const NV_ENC_CONFIG_HEVC& v = config.encodeCodecConfig.hevcConfig;
            EXPECT_EQ(v.level, c.level);
            EXPECT_EQ(v.tier, c.tier);
            EXPECT_EQ(v.idrPeriod, 120u);
            EXPECT_EQ(v.maxNumRefFramesInDPB, 1u);
            EXPECT_EQ(v.sliceMode, 3u);
        }
        ctx.encoder().Close();
        ExpectNothingHeld();
    }
}

TEST_F(NvencSetup, TheFrameRateIsTheTimeBaseTurnedOverWithTicksPerFrame) {
    struct Case {
        AVRational timeBase;
        int ticksPerFrame;
        uint32_t num, den;
    } cases[] = {
        {{1, 25}, 1, 25, 1},
        {{1, 50}, 2, 50, 2},  // 25 pictures a second, counted in fields
        {{1001, 60000}, 2, 60000, 2002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.timeBase.num) + "/" + std::to_string(c.timeBase.den) + " x" +
                     std::to_string(c.ticksPerFrame));
        nvsi_reset();
        NvencContext ctx(&NvencH264Codec);
        ctx->time_base = c.timeBase;
        ctx->ticks_per_frame = c.ticksPerFrame;
        NV_ENC_INITIALIZE_PARAMS init{};
        NV_ENC_CONFIG config{};
        OpenAndCapture(ctx, &init, &config);
        EXPECT_EQ(init.frameRateNum, c.num);
        EXPECT_EQ(init.frameRateDen, c.den);
        ctx.encoder().Close();
    }
}

TEST_F(NvencSetup, GopSizesBFramesAndInterlacing) {
    struct Case {
        const char* name;
        int gop, bFrames;
        bool interlaced;
        int frameIntervalP;
        uint32_t gopLength, idrPeriod;
        int64_t lastDts;
        int hasBFrames;
    } cases[] = {
        {"all intra", 0, 0, false, 0, 1, 1, AV_NOPTS_VALUE, 0},
        {"two B frames", 60, 2, false, 3, 60, 60, -2, 2},
        {"preset GOP", -1, 0, true, 1, kNvsiPresetGopLength, kNvsiPresetGopLength, AV_NOPTS_VALUE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nvsi_reset();
        NvencContext ctx(&NvencHevcCodec);
        ctx->gop_size = c.gop;
        ctx->max_b_frames = c.bFrames;
        if (c.interlaced) ctx->flags |= AV_CODEC_FLAG_INTERLACED_DCT;
        NV_ENC_INITIALIZE_PARAMS init{};
        NV_ENC_CONFIG config{};
        OpenAndCapture(ctx, &init, &config);
        EXPECT_EQ(config.frameIntervalP, c.frameIntervalP);
        EXPECT_EQ(config.gopLength, c.gopLength);
        EXPECT_EQ(config.encodeCodecConfig.hevcConfig.idrPeriod, c.idrPeriod);
        EXPECT_EQ(config.frameFieldMode,
                  c.interlaced ? NV_ENC_PARAMS_FRAME_FIELD_MODE_FIELD : NV_ENC_PARAMS_FRAME_FIELD_MODE_FRAME);
        EXPECT_EQ(ctx.state()->last_dts, c.lastDts);
        EXPECT_EQ(ctx->has_b_frames, c.hasBFrames);
        ctx.encoder().Close();
    }
}

TEST_F(NvencSetup, TheGlobalHeaderComesFromTheDriversSequenceParameters) {
    for (const LibraryCodec* codec : {&NvencH264Codec, &NvencHevcCodec}) {
        for (bool global : {true, false}) {
            SCOPED_TRACE(std::string(codec->name) + (global ? " global header" : " in-band headers"));
            nvsi_reset();
            NvencContext ctx(codec);
            if (global) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            NV_ENC_INITIALIZE_PARAMS init{};
            NV_ENC_CONFIG config{};
            OpenAndCapture(ctx, &init, &config);
            const uint32_t disable = codec == &NvencH264Codec ? config.encodeCodecConfig.h264Config.disableSPSPPS
                                                              : config.encodeCodecConfig.hevcConfig.disableSPSPPS;
            const uint32_t repeat = codec == &NvencH264Codec ? config.encodeCodecConfig.h264Config.repeatSPSPPS
                                                             : config.encodeCodecConfig.hevcConfig.repeatSPSPPS;
            EXPECT_EQ(disable, global ? 1u : 0u);
            EXPECT_EQ(repeat, global ? 0u : 1u);
            EXPECT_EQ(nvsi_call_count(NVSI_GET_SEQUENCE_PARAMS), global ? 1 : 0);
            if (global) {
                ASSERT_GT(ctx->extradata_size, 4);
                ASSERT_LE(ctx->extradata_size, 256);
                // Parameter sets in byte-stream form, followed by zeroed padding.
                EXPECT_EQ(ctx->extradata[0], 0);
                EXPECT_EQ(ctx->extradata[1], 0);
                for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i)
                    ASSERT_EQ(ctx->extradata[ctx->extradata_size + i], 0) << i;
            } else {
                EXPECT_EQ(ctx->extradata, nullptr);
                EXPECT_EQ(ctx->extradata_size, 0);
            }
            // Either way the pictures decode: with the extradata or from in-band headers.
            std::vector<nvtest::EncodedPacket> packets;
            for (int i = 0; i < 4; ++i) {
                FramePtr frame = nvtest::MakeFrame(ctx->pix_fmt, ctx->width, ctx->height, i);
                ASSERT_EQ(nvtest::EncodeCall(ctx, frame.get(), &packets), 0);
            }
            for (int got = 1; got;) ASSERT_EQ(nvtest::EncodeCall(ctx, nullptr, &packets, &got), 0);
            auto pictures = nvtest::DecodePackets(ctx->codec_id, ctx->extradata, ctx->extradata_size, packets,
                                                  AV_PIX_FMT_YUV420P);
            EXPECT_EQ(pictures.size(), 4u);
            ctx.encoder().Close();
        }
    }
}

TEST_F(NvencSetup, TheGpuOptionIndexesTheCapableDevicesAndTheSessionRunsOnAPoppedContext) {
    const NvsiDevice devices[] = {{"Old GPU", 2, 1}, {"First capable", 6, 1}, {"Second capable", 7, 5}};
    nvsi_set_devices(devices, 3);
    for (int gpu : {0, 1}) {
        SCOPED_TRACE("gpu " + std::to_string(gpu));
        NvencContext ctx(&NvencH264Codec);
        ASSERT_EQ(ctx.encoder().SetOption("gpu", std::to_string(gpu).c_str()), 0);
        ASSERT_EQ(ctx.encoder().Open(), 0) << LogRecorder::Errors();
        EXPECT_EQ(nvsi_last_context_device(), gpu + 1);
        EXPECT_EQ(nvsi_last_context_flags(), CU_CTX_SCHED_BLOCKING_SYNC);
        EXPECT_EQ(nvsi_counters()->contexts, 1);
        EXPECT_EQ(nvsi_counters()->currentContexts, 0);  // popped off the opening thread
        NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS session{};
        ASSERT_TRUE(nvsi_captured_session(&session));
        EXPECT_EQ(session.deviceType, NV_ENC_DEVICE_TYPE_CUDA);
        EXPECT_EQ(session.apiVersion, NVENCAPI_VERSION);
        EXPECT_EQ(session.device, static_cast<void*>(ctx.state()->cu_context));
        EXPECT_EQ(nvsi_counters()->inputBuffers, 4);
        EXPECT_EQ(nvsi_counters()->bitstreamBuffers, 4);
        ctx.encoder().Close();
        ExpectNothingHeld();
    }
}

// A failure at any step of the set-up releases what the steps before it created, and
// the line the instance appends to its next report names the cause.
TEST_F(NvencSetup, AFailureAtAnyStepReleasesEverythingAndExplainsItself) {
    const char kOutOfMemoryInput[] =
        "Not enough GPU Memory.\nReduce the recording resoultion and try recording again ORSelect another codec from "
        "codec menu.\n";
    const char kOutOfMemoryBitstream[] =
        "Not enough GPU Memory.\nReduce the recording resoultion and try recording again\nOR Select another codec "
        "from codec menu.\n";
    struct Case {
        const char* name;
        const LibraryCodec* codec;
        NvsiCall call;  // NVSI_CALL_COUNT: no driver failure
        int nth, result;
        std::function<void(NvencContext&)> setUp;
        int error;
        std::string message;
    } cases[] = {
        {"context creation, driver updated", &NvencH264Codec, NVSI_CU_CTX_CREATE, 1, 999, nullptr, AVERROR_EXTERNAL,
         "The NVIDIA driver has been updated. Please restart the brix and the game\n"},
        {"context creation", &NvencH264Codec, NVSI_CU_CTX_CREATE, 1, 2, nullptr, AVERROR_EXTERNAL,
         "Failed creating CUDA context for NVENC: 0x2\n"},
        {"context pop", &NvencH264Codec, NVSI_CU_CTX_POP_CURRENT, 1, 201, nullptr, AVERROR_EXTERNAL,
         "Failed popping CUDA context: 0xc9\n"},
        {"session", &NvencHevcCodec, NVSI_OPEN_SESSION, 1, NV_ENC_ERR_OUT_OF_MEMORY, nullptr, AVERROR_EXTERNAL,
         "OpenEncodeSessionEx failed: 0xa\n"},
        {"unknown preset", &NvencH264Codec, NVSI_CALL_COUNT, 0, 0,
         [](NvencContext& c) { c.encoder().SetOption("preset", "high"); }, AVERROR(EINVAL),
         "Preset \"high\" is unknown! Supported presets: slow, medium, high, hp, hq, bd, ll, llhp, llhq, lossless, "
         "losslesshp, default\n"},
        {"empty preset", &NvencH264Codec, NVSI_CALL_COUNT, 0, 0,
         [](NvencContext& c) { c.encoder().SetOption("preset", ""); }, AVERROR(EINVAL),
         "Preset \"\" is unknown! Supported presets: slow, medium, high, hp, hq, bd, ll, llhp, llhq, lossless, "
         "losslesshp, default\n"},
        {"preset configuration", &NvencH264Codec, NVSI_GET_PRESET_CONFIG, 1, NV_ENC_ERR_INVALID_PARAM, nullptr,
         AVERROR_EXTERNAL, "GetEncodePresetConfig failed: 0x8\n"},
        {"unknown H.264 profile", &NvencH264Codec, NVSI_CALL_COUNT, 0, 0,
         [](NvencContext& c) { c.encoder().SetOption("profile", ""); }, AVERROR(EINVAL),
         "Profile \"\" is unknown! Supported profiles: high, main, baseline\n"},
        {"unknown H.264 level", &NvencH264Codec, NVSI_CALL_COUNT, 0, 0,
         [](NvencContext& c) { c.encoder().SetOption("level", "6.2"); }, AVERROR(EINVAL),
         "Level \"6.2\" is unknown! Supported levels: auto, 1, 1b, 1.1, 1.2, 1.3, 2, 2.1, 2.2, 3, 3.1, 3.2, 4, 4.1, "
         "4.2, 5, 5.1\n"},
        {"unknown HEVC level", &NvencHevcCodec, NVSI_CALL_COUNT, 0, 0,
         [](NvencContext& c) { c.encoder().SetOption("level", "1b"); }, AVERROR(EINVAL),
         "Level \"1b\" is unknown! Supported levels: auto, 1, 2, 2.1, 3, 3.1, 4, 4.1, 5, 5.1, 5.2, 6, 6.1, 6.2\n"},
        {"unknown HEVC tier", &NvencHevcCodec, NVSI_CALL_COUNT, 0, 0,
         [](NvencContext& c) { c.encoder().SetOption("tier", "low"); }, AVERROR(EINVAL),
         "Tier \"low\" is unknown! Supported tiers: main, high\n"},
        {"initialisation", &NvencH264Codec, NVSI_INITIALIZE_ENCODER, 1, NV_ENC_ERR_UNSUPPORTED_PARAM, nullptr,
         AVERROR_EXTERNAL, "InitializeEncoder failed: 0xc\n"},
        {"first input buffer out of memory", &NvencH264Codec, NVSI_CREATE_INPUT_BUFFER, 1, NV_ENC_ERR_OUT_OF_MEMORY, nullptr,
         AVERROR_EXTERNAL, kOutOfMemoryInput},
        {"second input buffer out of memory", &NvencH264Codec, NVSI_CREATE_INPUT_BUFFER, 2, NV_ENC_ERR_OUT_OF_MEMORY, nullptr,
         AVERROR_EXTERNAL, kOutOfMemoryInput},
        {"fourth input buffer", &NvencHevcCodec, NVSI_CREATE_INPUT_BUFFER, 4, NV_ENC_ERR_GENERIC, nullptr, AVERROR_EXTERNAL,
         "CreateInputBuffer failed(20)\n"},
        {"first bitstream buffer out of memory", &NvencH264Codec, NVSI_CREATE_BITSTREAM_BUFFER, 1, NV_ENC_ERR_OUT_OF_MEMORY,
         nullptr,
         AVERROR_EXTERNAL, kOutOfMemoryBitstream},
        {"third bitstream buffer", &NvencHevcCodec, NVSI_CREATE_BITSTREAM_BUFFER, 3, NV_ENC_ERR_INVALID_PARAM, nullptr,
         AVERROR_EXTERNAL, "CreateBitstreamBuffer failed(8)\n"},
        {"sequence parameters", &NvencH264Codec, NVSI_GET_SEQUENCE_PARAMS, 1, NV_ENC_ERR_GENERIC,
         [](NvencContext& c) { c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER; }, AVERROR_EXTERNAL,
         "GetSequenceParams failed (20)\n"},
        {"unsupported input format", &NvencH264Codec, NVSI_CALL_COUNT, 0, 0,
         [](NvencContext& c) { c->pix_fmt = AV_PIX_FMT_RGB24; }, AVERROR(EINVAL), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nvsi_reset();
        LogRecorder::Clear();
        ClearLastErrorLine();
        if (c.call != NVSI_CALL_COUNT) nvsi_fail(c.call, c.nth, 1, c.result);
        NvencContext ctx(c.codec);
        if (c.setUp) c.setUp(ctx);
        const int ret = ctx.encoder().Open();
        EXPECT_EQ(ret, c.error);
        EXPECT_FALSE(ctx.encoder().IsOpen());
        ExpectNothingHeld();
        EXPECT_EQ(ctx.state()->encoder, nullptr);
        EXPECT_EQ(ctx.state()->cu_context, nullptr);
        EXPECT_EQ(ctx.state()->input_slots, nullptr);
        EXPECT_EQ(ctx.state()->output_slots, nullptr);
        EXPECT_EQ(ctx.state()->surface_count, 0);
        EXPECT_EQ(ctx->extradata, nullptr);
        if (c.message.empty()) continue;  // refused before the codec ran

        // What the host reads: the instance's report with the captured line last.
        char prefix[64];
        std::snprintf(prefix, sizeof prefix, "[%s @ %p] ", c.codec->name, ctx->priv_data);
        testsupport::ReportLog::Clear();
        report_error(testsupport::ReportLog::Callback, L"could not open video codec.", ret);
        std::vector<std::wstring> reports = testsupport::ReportLog::Take();
        ASSERT_EQ(reports.size(), 1u);
        const std::string expected =
            "could not open video codec. (error=" + std::to_string(ret) + ")\r\n" + prefix + c.message;
        EXPECT_EQ(testsupport::Narrow(reports[0]), expected);
    }
}

TEST_F(NvencSetup, AFailureAtTheSideDataStepReleasesEverythingToo) {
    NvencContext ctx(&NvencH264Codec);
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // A context whose list of coded side data cannot grow any more.
    ctx->nb_coded_side_data = 100000000;
    const int ret = ctx.encoder().Open();
    ctx->nb_coded_side_data = 0;
    EXPECT_EQ(ret, AVERROR(ENOMEM));
    ExpectNothingHeld();
    EXPECT_EQ(ctx->extradata, nullptr);
    EXPECT_EQ(ctx->extradata_size, 0);
    EXPECT_EQ(ctx.state()->input_slots, nullptr);
}

TEST_F(NvencSetup, TheProbeSizesOpen) {
    for (const LibraryCodec* codec : {&NvencH264Codec, &NvencHevcCodec}) {
        SCOPED_TRACE(codec->name);
        NvencContext ctx(codec);
        ctx->width = ctx->height = codec == &NvencH264Codec ? 32 : 68;
        ctx->time_base = AVRational{1, 60};
        EXPECT_EQ(ctx.encoder().Open(), 0) << LogRecorder::Errors();
        ctx.encoder().Close();
        ExpectNothingHeld();
    }
}
