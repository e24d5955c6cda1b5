// The two NVENC codec records ("brix_nvenc_h264", "brix_nvenc_hevc"), their option
// table and the tables that turn option texts into driver values.
#pragma once

#include <cstdint>

#include "common/LibraryCodec.h"
#include "platform/NvidiaDriverApi.h"

extern const LibraryCodec NvencH264Codec;
extern const LibraryCodec NvencHevcCodec;
extern const AVClass NvencH264Class;
extern const AVClass NvencHevcClass;
extern const AVOption NvencOptions[];
extern const LibraryCodecDefault NvencDefaults[];
extern const AVPixelFormat NvencPixelFormats[];

// {name, value} pairs ended by a NULL name.
struct NvencNameValue {
    const char* name;
    uint32_t value;
};

enum NvencPresetFlags {
    NVENC_PRESET_LOW_LATENCY = 1,
    NVENC_PRESET_LOSSLESS = 2,
};

struct NvencPresetName {
    const char* name;
    const GUID* preset;
    int twoPass;  // the value "2pass" takes with this preset, or -1 to leave it
    int flags;    // NvencPresetFlags
};

struct NvencProfileName {
    const char* name;
    const GUID* profile;
    int number;  // the codec context's profile number
};

extern const NvencPresetName NvencPresetNames[];         // ended by a NULL name
extern const NvencProfileName NvencH264ProfileNames[];   // ended by a NULL name
extern const NvencNameValue NvencHevcTierNames[];
extern const NvencNameValue NvencH264Levels[];
extern const NvencNameValue NvencHevcLevels[];

// Looks `text` up in `table` (exact comparison); stores the value and returns 0, or
// returns AVERROR(EINVAL) and leaves *value untouched.
int NvencStringToValue(AVCodecContext* context, const NvencNameValue* table, const char* text, uint32_t* value);

// The entry of the preset or H.264 profile named `text`, or NULL.
const NvencPresetName* NvencFindPreset(const char* text);
const NvencProfileName* NvencFindH264Profile(const char* text);
