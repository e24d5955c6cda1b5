// The NVENC codec records: registration, context defaults, options and name tables.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "support/NvencTestSupport.h"
#include "encoders/nvenc/NvencCodecs.h"
#include "instance/CCodecRegistry.h"
#include "instance/CTovimar.h"

namespace {

using nvtest::NvencContext;

const LibraryCodec* const kCodecs[] = {&NvencH264Codec, &NvencHevcCodec};

std::string OptionText(void* object, const char* name) {
    uint8_t* value = nullptr;
    if (av_opt_get(object, name, 0, &value) < 0) return "<missing>";
    std::string text = reinterpret_cast<char*>(value);
    av_free(value);
    return text;
}

int64_t OptionInt(void* object, const char* name) {
    int64_t value = -12345;
    EXPECT_EQ(av_opt_get_int(object, name, 0, &value), 0) << name;
    return value;
}

}  // namespace

TEST(NvencRecords, TheInstanceRegistersBothRecordsInTheLibrarysRegistryOnly) {
    CTovimar::Instance();
    struct {
        const char* name;
        const char* longName;
        AVCodecID id;
        const AVClass* cls;
    } expected[] = {{"brix_nvenc_h264", "NVIDIA NVENC h264 encoder", AV_CODEC_ID_H264, &NvencH264Class},
                    {"brix_nvenc_hevc", "NVIDIA NVENC hevc encoder", AV_CODEC_ID_HEVC, &NvencHevcClass}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        const LibraryCodec* c = CCodecRegistry::Instance().FindEncoderByName(e.name);
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(c->longName, e.longName);
        EXPECT_EQ(c->type, AVMEDIA_TYPE_VIDEO);
        EXPECT_EQ(c->id, e.id);
        EXPECT_EQ(c->capabilities, AV_CODEC_CAP_DELAY);
        EXPECT_EQ(c->privateClass, e.cls);
        EXPECT_STREQ(c->privateClass->class_name, e.name);
        EXPECT_EQ(c->privateClass->option, NvencOptions);
        EXPECT_EQ(c->privateDataSize, static_cast<int>(sizeof(NvencState)));
        std::vector<AVPixelFormat> formats;
        for (const AVPixelFormat* f = c->pixelFormats; *f != AV_PIX_FMT_NONE; ++f) formats.push_back(*f);
        EXPECT_EQ(formats, (std::vector<AVPixelFormat>{AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV444P,
                                                       AV_PIX_FMT_BGR0}));
        // libavcodec never sees our records.
        EXPECT_EQ(avcodec_find_encoder_by_name(e.name), nullptr);
    }
}

TEST(NvencRecords, APreparedContextCarriesTheDefaultsOfBothCodecs) {
    for (const LibraryCodec* codec : kCodecs) {
        SCOPED_TRACE(codec->name);
        NvencContext ctx(codec);
        ASSERT_TRUE(ctx.encoder().Valid());
        EXPECT_EQ(ctx->codec, nullptr);
        EXPECT_EQ(ctx->codec_id, codec->id);
        EXPECT_EQ(ctx->bit_rate, 2000000);
        EXPECT_EQ(ctx->gop_size, 250);
        EXPECT_EQ(ctx->max_b_frames, 0);
        EXPECT_EQ(ctx->qmin, -1);
        EXPECT_EQ(ctx->qmax, -1);
        EXPECT_EQ(ctx->max_qdiff, -1);
        EXPECT_FLOAT_EQ(ctx->qblur, -1.0f);
        EXPECT_FLOAT_EQ(ctx->qcompress, -1.0f);

        NvencState* state = ctx.state();
        EXPECT_EQ(static_cast<void*>(state), ctx->priv_data);
        EXPECT_EQ(state->av_class, codec->privateClass);  // class pointer first
        EXPECT_EQ(OptionText(state, "preset"), "medium");
        EXPECT_EQ(OptionText(state, "profile"), "main");
        EXPECT_EQ(OptionText(state, "level"), "auto");
        EXPECT_EQ(OptionText(state, "tier"), "main");
        EXPECT_EQ(OptionInt(state, "cbr"), 0);
        EXPECT_EQ(OptionInt(state, "2pass"), -1);
        EXPECT_EQ(OptionInt(state, "gpu"), 0);
        EXPECT_EQ(OptionInt(state, "delay"), INT_MAX);
        // Nothing of the driver is touched before the codec opens.
        EXPECT_EQ(state->dl_fn.cuda_module, nullptr);
        EXPECT_EQ(state->encoder, nullptr);
        EXPECT_EQ(state->surface_count, 0);
    }
}

TEST(NvencRecords, OptionsOutsideTheirRangesAreRefused) {
    struct Case {
        const char* name;
        const char* value;
        int result;  // the option system parses booleans first, then checks ranges
    } cases[] = {
        {"2pass", "2", AVERROR(EINVAL)}, {"2pass", "-2", AVERROR(EINVAL)}, {"2pass", "1", 0},
        {"2pass", "auto", 0},            {"gpu", "-1", AVERROR(ERANGE)},   {"gpu", "3", 0},
        {"cbr", "2", AVERROR(EINVAL)},   {"cbr", "1", 0},                  {"delay", "-1", AVERROR(ERANGE)},
        {"delay", "0", 0},               {"preset", "anything", 0},
    };
    NvencContext ctx(&NvencH264Codec);
    av_log_set_level(AV_LOG_FATAL);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        EXPECT_EQ(ctx.encoder().SetOption(c.name, c.value), c.result);
    }
    av_log_set_level(AV_LOG_INFO);
    EXPECT_EQ(ctx.state()->two_pass, -1);
    EXPECT_EQ(ctx.state()->gpu, 3);
    EXPECT_EQ(ctx.state()->delay, 0);
    EXPECT_STREQ(ctx.state()->preset, "anything");
}

TEST(NvencRecords, LevelTextsMapToTheDriversLevelNumbers) {
    struct Case {
        const NvencNameValue* table;
        const char* text;
        int expected;  // -1: refused
    } cases[] = {
        {NvencH264Levels, "auto", 0},  {NvencH264Levels, "1", 10},    {NvencH264Levels, "1.0b", 9},
        {NvencH264Levels, "1b", 9},    {NvencH264Levels, "4.1", 41},  {NvencH264Levels, "5.1", 51},
        {NvencH264Levels, "6.2", -1},  {NvencH264Levels, "5.2", -1},  {NvencH264Levels, "", -1},
        {NvencH264Levels, "AUTO", -1}, {NvencHevcLevels, "auto", 0},  {NvencHevcLevels, "1", 30},
        {NvencHevcLevels, "2.1", 63},  {NvencHevcLevels, "5.2", 156}, {NvencHevcLevels, "6.2", 186},
        {NvencHevcLevels, "1b", -1},   {NvencHevcLevels, "1.0b", -1}, {NvencHevcLevels, "1.1", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table == NvencH264Levels ? "h264 " : "hevc ") + "\"" + c.text + "\"");
        uint32_t value = 777;
        int ret = NvencStringToValue(nullptr, c.table, c.text, &value);
        if (c.expected < 0) {
            EXPECT_EQ(ret, AVERROR(EINVAL));
            EXPECT_EQ(value, 777u);  // untouched
        } else {
            EXPECT_EQ(ret, 0);
            EXPECT_EQ(value, static_cast<uint32_t>(c.expected));
        }
    }
    auto entries = [](const NvencNameValue* t) {
        int n = 0;
        while (t[n].name) ++n;
        return n;
    };
    EXPECT_EQ(entries(NvencH264Levels), 23);
    EXPECT_EQ(entries(NvencHevcLevels), 20);
    uint32_t tier = 9;
    EXPECT_EQ(NvencStringToValue(nullptr, NvencHevcTierNames, "high", &tier), 0);
    EXPECT_EQ(tier, 1u);
    EXPECT_EQ(NvencStringToValue(nullptr, NvencHevcTierNames, "main", &tier), 0);
    EXPECT_EQ(tier, 0u);
}

// The 6.0-era preset GUIDs are marked deprecated in the published interface.
NVENC_LEGACY_NAMES_BEGIN

TEST(NvencRecords, PresetAndProfileTables) {
    struct Preset {
        const char* text;
        const GUID* guid;  // nullptr: refused
        int twoPass;
        int flags;
    } presets[] = {
        {"slow", &NV_ENC_PRESET_HQ_GUID, 1, 0},
        {"medium", &NV_ENC_PRESET_HQ_GUID, 0, 0},
        {"fast", &NV_ENC_PRESET_HP_GUID, 0, 0},
        {"hq", &NV_ENC_PRESET_HQ_GUID, -1, 0},
        {"hp", &NV_ENC_PRESET_HP_GUID, -1, 0},
        {"bd", &NV_ENC_PRESET_BD_GUID, -1, 0},
        {"ll", &NV_ENC_PRESET_LOW_LATENCY_DEFAULT_GUID, -1, NVENC_PRESET_LOW_LATENCY},
        {"llhp", &NV_ENC_PRESET_LOW_LATENCY_HP_GUID, -1, NVENC_PRESET_LOW_LATENCY},
        {"llhq", &NV_ENC_PRESET_LOW_LATENCY_HQ_GUID, -1, NVENC_PRESET_LOW_LATENCY},
        {"lossless", &NV_ENC_PRESET_LOSSLESS_DEFAULT_GUID, -1, NVENC_PRESET_LOSSLESS},
        {"losslesshp", &NV_ENC_PRESET_LOSSLESS_HP_GUID, -1, NVENC_PRESET_LOSSLESS},
        {"default", &NV_ENC_PRESET_DEFAULT_GUID, -1, 0},
        {"high", nullptr, 0, 0},
        {"HQ", nullptr, 0, 0},
        {"", nullptr, 0, 0},
    };
    for (const Preset& p : presets) {
        SCOPED_TRACE(std::string("preset \"") + p.text + "\"");
        const NvencPresetName* found = NvencFindPreset(p.text);
        if (p.guid == nullptr) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_TRUE(*found->preset == *p.guid);
        EXPECT_EQ(found->twoPass, p.twoPass);
        EXPECT_EQ(found->flags, p.flags);
    }

    struct Profile {
        const char* text;
        const GUID* guid;
        int number;
    } profiles[] = {
        {"high", &NV_ENC_H264_PROFILE_HIGH_GUID, 100},
        {"main", &NV_ENC_H264_PROFILE_MAIN_GUID, 77},
        {"baseline", &NV_ENC_H264_PROFILE_BASELINE_GUID, 66},
        {"high444p", &NV_ENC_H264_PROFILE_HIGH_444_GUID, 244},
        {"high444", nullptr, 0},
        {"Main", nullptr, 0},
    };
    for (const Profile& p : profiles) {
        SCOPED_TRACE(std::string("profile \"") + p.text + "\"");
        const NvencProfileName* found = NvencFindH264Profile(p.text);
        if (p.guid == nullptr) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_TRUE(*found->profile == *p.guid);
        EXPECT_EQ(found->number, p.number);
    }
}

TEST(NvencRecords, EveryDriverGuidHasItsOwnValue) {
    const GUID* guids[] = {&NV_ENC_CODEC_H264_GUID,
                           &NV_ENC_CODEC_HEVC_GUID,
                           &NV_ENC_PRESET_DEFAULT_GUID,
                           &NV_ENC_PRESET_HP_GUID,
                           &NV_ENC_PRESET_HQ_GUID,
                           &NV_ENC_PRESET_BD_GUID,
                           &NV_ENC_PRESET_LOW_LATENCY_DEFAULT_GUID,
                           &NV_ENC_PRESET_LOW_LATENCY_HQ_GUID,
                           &NV_ENC_PRESET_LOW_LATENCY_HP_GUID,
                           &NV_ENC_PRESET_LOSSLESS_DEFAULT_GUID,
                           &NV_ENC_PRESET_LOSSLESS_HP_GUID,
                           &NV_ENC_H264_PROFILE_BASELINE_GUID,
                           &NV_ENC_H264_PROFILE_MAIN_GUID,
                           &NV_ENC_H264_PROFILE_HIGH_GUID,
                           &NV_ENC_H264_PROFILE_HIGH_444_GUID,
                           &NV_ENC_HEVC_PROFILE_MAIN_GUID};
    for (size_t i = 0; i < std::size(guids); ++i)
        for (size_t j = i + 1; j < std::size(guids); ++j) EXPECT_FALSE(*guids[i] == *guids[j]) << i << " " << j;
}

NVENC_LEGACY_NAMES_END
