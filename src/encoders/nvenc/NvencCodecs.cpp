/*
 * Registers the H.264 and HEVC encoders with the media library as two records that share one
 * option table, one set of defaults, one pixel format list and the same init, encode and close
 * functions; those functions tell the codecs apart by the context's codec id. Option texts land in
 * NvencState before NvencInit runs, which then turns them into driver GUIDs and numbers through
 * the name tables and the lookup functions at the end. Each table ends with a null name, and the
 * lookups rely on that to stop.
 */
#include "encoders/nvenc/NvencCodecs.h"

#include <climits>
#include <cstddef>
#include <cstring>

#include "encoders/nvenc/NvencEncode.h"
#include "encoders/nvenc/NvencInit.h"
#include "encoders/nvenc/NvencState.h"

namespace {

// Tags each option as a video encoding option, so option searches that filter by these flags find
// it.
constexpr int kVideoEncoding = AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM;

}  // namespace

// The offsets point into NvencState, the codec's private data, so renaming or retyping a field
// there must be matched here. A "2pass" of -1 means undecided and is settled by NvencInit from the
// preset. The INT_MAX default of "delay" is likewise no real delay: NvencInit cuts values from 4
// up to 3.
const AVOption NvencOptions[] = {
    {"preset",
     "Set the encoding preset (one of slow = hq 2pass, medium = hq, fast = hp, hq, hp, bd, ll, llhq, llhp, default)",
     offsetof(NvencState, preset), AV_OPT_TYPE_STRING, {.str = "medium"}, 0, 0, kVideoEncoding, nullptr},
    {"profile", "Set the encoding profile (high, main, baseline or high444p)", offsetof(NvencState, profile),
     AV_OPT_TYPE_STRING, {.str = "main"}, 0, 0, kVideoEncoding, nullptr},
    {"level", "Set the encoding level restriction (auto, 1.0, 1.0b, 1.1, 1.2, ..., 4.2, 5.0, 5.1)",
     offsetof(NvencState, level), AV_OPT_TYPE_STRING, {.str = "auto"}, 0, 0, kVideoEncoding, nullptr},
    {"tier", "Set the encoding tier (main or high)", offsetof(NvencState, tier), AV_OPT_TYPE_STRING,
     {.str = "main"}, 0, 0, kVideoEncoding, nullptr},
    {"cbr", "Use cbr encoding mode", offsetof(NvencState, cbr), AV_OPT_TYPE_BOOL, {.i64 = 0}, 0, 1,
     kVideoEncoding, nullptr},
    {"2pass", "Use 2pass encoding mode", offsetof(NvencState, two_pass), AV_OPT_TYPE_BOOL, {.i64 = -1}, -1, 1,
     kVideoEncoding, nullptr},
    {"gpu", "Selects which NVENC capable GPU to use. First GPU is 0, second is 1, and so on.",
     offsetof(NvencState, gpu), AV_OPT_TYPE_INT, {.i64 = 0}, 0, INT_MAX, kVideoEncoding, nullptr},
    {"delay", "Delays frame output by the given amount of frames.", offsetof(NvencState, delay), AV_OPT_TYPE_INT,
     {.i64 = INT_MAX}, 0, INT_MAX, kVideoEncoding, nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr},
};

// Both classes expose the whole table, so an option can be set where it has no effect: NvencInit
// reads "tier" for HEVC and "profile" for H.264.
const AVClass NvencH264Class = MakeAVClass("brix_nvenc_h264", NvencOptions);
const AVClass NvencHevcClass = MakeAVClass("brix_nvenc_hevc", NvencOptions);

// The -1 bounds replace the library's own quantiser limits, so SetRateControl picks plain variable
// bit rate unless the caller sets both qmin and qmax. "bf" 0 gives a frameIntervalP of 1, that is,
// no B-frames.
const LibraryCodecDefault NvencDefaults[] = {
    {"b", "2M"},     {"qmin", "-1"}, {"qmax", "-1"}, {"qdiff", "-1"}, {"qblur", "-1"},
    {"qcomp", "-1"}, {"g", "250"},   {"bf", "0"},    {nullptr, nullptr},
};

// A format added here also needs a case in BufferFormat and in CopyFrame.
const AVPixelFormat NvencPixelFormats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV444P,
                                           AV_PIX_FMT_BGR0, AV_PIX_FMT_NONE};

// AV_CODEC_CAP_DELAY tells callers that packets lag behind frames and that they must drain with
// null frames at the end.
const LibraryCodec NvencH264Codec = {
    "brix_nvenc_h264", "NVIDIA NVENC h264 encoder", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, AV_CODEC_CAP_DELAY,
    NvencPixelFormats, &NvencH264Class, static_cast<int>(sizeof(NvencState)), NvencDefaults,
    NvencInit, NvencEncode, NvencClose,
};

const LibraryCodec NvencHevcCodec = {
    "brix_nvenc_hevc", "NVIDIA NVENC hevc encoder", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_HEVC, AV_CODEC_CAP_DELAY,
    NvencPixelFormats, &NvencHevcClass, static_cast<int>(sizeof(NvencState)), NvencDefaults,
    NvencInit, NvencEncode, NvencClose,
};

// The driver's 6.0-era presets, still part of the interface (marked deprecated there).
NVENC_LEGACY_NAMES_BEGIN
const NvencPresetName NvencPresetNames[] = {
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
    {nullptr, nullptr, -1, 0},
};
NVENC_LEGACY_NAMES_END

const NvencProfileName NvencH264ProfileNames[] = {
    {"high", &NV_ENC_H264_PROFILE_HIGH_GUID, FF_PROFILE_H264_HIGH},
    {"main", &NV_ENC_H264_PROFILE_MAIN_GUID, FF_PROFILE_H264_MAIN},
    {"baseline", &NV_ENC_H264_PROFILE_BASELINE_GUID, FF_PROFILE_H264_BASELINE},
    {"high444p", &NV_ENC_H264_PROFILE_HIGH_444_GUID, FF_PROFILE_H264_HIGH_444_PREDICTIVE},
    {nullptr, nullptr, 0},
};

const NvencNameValue NvencHevcTierNames[] = {{"main", NV_ENC_TIER_HEVC_MAIN}, {"high", NV_ENC_TIER_HEVC_HIGH},
                                             {nullptr, 0}};

// Values are ten times the level, so "4.1" gives 41; level 1b is the exception with 9. Zero leaves
// the choice to the driver.
const NvencNameValue NvencH264Levels[] = {
    {"auto", 0}, {"1", 10},   {"1.0", 10}, {"1b", 9},   {"1.0b", 9}, {"1.1", 11}, {"1.2", 12}, {"1.3", 13},
    {"2", 20},   {"2.0", 20}, {"2.1", 21}, {"2.2", 22}, {"3", 30},   {"3.0", 30}, {"3.1", 31}, {"3.2", 32},
    {"4", 40},   {"4.0", 40}, {"4.1", 41}, {"4.2", 42}, {"5", 50},   {"5.0", 50}, {"5.1", 51}, {nullptr, 0},
};

// HEVC counts in thirtieths: "4.1" gives 4.1 * 30 = 123. The same text therefore means different
// numbers for the two codecs, and the tables can't be merged.
const NvencNameValue NvencHevcLevels[] = {
    {"auto", 0}, {"1", 30},   {"1.0", 30}, {"2", 60},   {"2.0", 60},   {"2.1", 63},   {"3", 90},
    {"3.0", 90}, {"3.1", 93}, {"4", 120},  {"4.0", 120}, {"4.1", 123}, {"5", 150},    {"5.0", 150},
    {"5.1", 153}, {"5.2", 156}, {"6", 180}, {"6.0", 180}, {"6.1", 183}, {"6.2", 186}, {nullptr, 0},
};

// A linear walk that stops at the first equal name. Case matters, so "Main" does not match "main".
int NvencStringToValue(AVCodecContext*, const NvencNameValue* table, const char* text, uint32_t* value) {
    if (table == nullptr || text == nullptr) return AVERROR(EINVAL);
    for (; table->name; ++table) {
        if (std::strcmp(table->name, text) == 0) {
            *value = table->value;
            return 0;
        }
    }
    return AVERROR(EINVAL);
}

// Returns a pointer into the static table, which the caller must not free. NvencInit takes the
// GUID, the two-pass override and the flags from the entry.
const NvencPresetName* NvencFindPreset(const char* text) {
    if (text == nullptr) return nullptr;
    for (const NvencPresetName* p = NvencPresetNames; p->name; ++p)
        if (std::strcmp(p->name, text) == 0) return p;
    return nullptr;
}

const NvencProfileName* NvencFindH264Profile(const char* text) {
    if (text == nullptr) return nullptr;
    for (const NvencProfileName* p = NvencH264ProfileNames; p->name; ++p)
        if (std::strcmp(p->name, text) == 0) return p;
    return nullptr;
}
