/*
 * Pins the byte layout of the parameter record that a host hands to Open, so that a changed field
 * type, order or packing fails here instead of shifting every later field. The tests compare
 * offsets and sizes with fixed numbers, check that two fields share one byte, and check that text
 * fields which fill their whole width are read without running into the next field.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include <cstring>

#include "TovimarOpenParams.h"
#include "instance/ParamText.h"

using TovimarInterface::TovimarOpenParams;

TEST(OpenParams, LayoutMatchesTheHostRecord) {
    // The last field starts at 159 and takes four bytes, so 163 leaves no room for tail padding. A
    // different size stops the build rather than failing at run time.
    static_assert(sizeof(TovimarOpenParams) == 163);
    struct Field {
        const char* name;
        size_t offset, expected;
    };
    // The offsets hold only with one-byte packing: nvencAvgBitrate, for example, sits at the odd
    // offset 155. The nested rows add the offset inside WAVEFORMATEX to that of inputFormat, so
    // nSamplesPerSec is 50 + 4 = 54.
    const Field fields[] = {
        {"srcWidth", offsetof(TovimarOpenParams, srcWidth), 0},
        {"srcHeight", offsetof(TovimarOpenParams, srcHeight), 4},
        {"dstWidth", offsetof(TovimarOpenParams, dstWidth), 8},
        {"dstHeight", offsetof(TovimarOpenParams, dstHeight), 12},
        {"bitsPerCodedSample", offsetof(TovimarOpenParams, bitsPerCodedSample), 16},
        {"frameRate", offsetof(TovimarOpenParams, frameRate), 20},
        {"videoQuality", offsetof(TovimarOpenParams, videoQuality), 24},
        {"keyFrameSeconds", offsetof(TovimarOpenParams, keyFrameSeconds), 28},
        {"videoCodecId", offsetof(TovimarOpenParams, videoCodecId), 32},
        {"audioCodecId", offsetof(TovimarOpenParams, audioCodecId), 36},
        {"codecTag", offsetof(TovimarOpenParams, codecTag), 40},
        {"swsFlags", offsetof(TovimarOpenParams, swsFlags), 44},
        {"audioEnabled", offsetof(TovimarOpenParams, audioEnabled), 48},
        {"audioInputMode", offsetof(TovimarOpenParams, audioInputMode), 49},
        {"inputFormat", offsetof(TovimarOpenParams, inputFormat), 50},
        {"inputFormat.wFormatTag", offsetof(TovimarOpenParams, inputFormat) + offsetof(WAVEFORMATEX, wFormatTag), 50},
        {"inputFormat.nChannels", offsetof(TovimarOpenParams, inputFormat) + offsetof(WAVEFORMATEX, nChannels), 52},
        {"inputFormat.nSamplesPerSec",
         offsetof(TovimarOpenParams, inputFormat) + offsetof(WAVEFORMATEX, nSamplesPerSec), 54},
        {"inputFormat.nAvgBytesPerSec",
         offsetof(TovimarOpenParams, inputFormat) + offsetof(WAVEFORMATEX, nAvgBytesPerSec), 58},
        {"inputFormat.nBlockAlign", offsetof(TovimarOpenParams, inputFormat) + offsetof(WAVEFORMATEX, nBlockAlign),
         62},
        {"inputFormat.wBitsPerSample",
         offsetof(TovimarOpenParams, inputFormat) + offsetof(WAVEFORMATEX, wBitsPerSample), 64},
        {"inputFormat.cbSize", offsetof(TovimarOpenParams, inputFormat) + offsetof(WAVEFORMATEX, cbSize), 66},
        {"audioBitrateKbps", offsetof(TovimarOpenParams, audioBitrateKbps), 68},
        {"audioSampleRate", offsetof(TovimarOpenParams, audioSampleRate), 72},
        {"threadCount", offsetof(TovimarOpenParams, threadCount), 76},
        {"hwEncoder", offsetof(TovimarOpenParams, hwEncoder), 80},
        {"nvencPreset", offsetof(TovimarOpenParams, nvencPreset), 81},
        {"qsvQP", offsetof(TovimarOpenParams, qsvQP), 82},
        {"nvencProfile", offsetof(TovimarOpenParams, nvencProfile), 113},
        {"nvencLevel", offsetof(TovimarOpenParams, nvencLevel), 145},
        {"nvencGpu", offsetof(TovimarOpenParams, nvencGpu), 150},
        {"nvencRateControl", offsetof(TovimarOpenParams, nvencRateControl), 151},
        {"nvencConstQP", offsetof(TovimarOpenParams, nvencConstQP), 152},
        {"nvencQMin", offsetof(TovimarOpenParams, nvencQMin), 153},
        {"nvencQMax", offsetof(TovimarOpenParams, nvencQMax), 154},
        {"nvencAvgBitrate", offsetof(TovimarOpenParams, nvencAvgBitrate), 155},
        {"nvencMaxBitrate", offsetof(TovimarOpenParams, nvencMaxBitrate), 159},
    };
    // EXPECT rather than ASSERT lets one run name every field that moved.
    for (const Field& f : fields) EXPECT_EQ(f.offset, f.expected) << f.name;
    // The widths close the gaps in the table: 81 + 32 = 113, 113 + 32 = 145 and 145 + 5 = 150.
    EXPECT_EQ(sizeof(TovimarOpenParams{}.nvencPreset), 32u);
    EXPECT_EQ(sizeof(TovimarOpenParams{}.nvencProfile), 32u);
    EXPECT_EQ(sizeof(TovimarOpenParams{}.nvencLevel), 5u);
}

// qsvQP lies at 82, one byte into nvencPreset at 81, so writing either one changes the other. Code
// that fills both must expect the later write to win.
TEST(OpenParams, QsvQpIsTheSecondPresetCharacter) {
    TovimarOpenParams p{};
    p.nvencPreset[0] = 'l';
    p.nvencPreset[1] = 'l';
    EXPECT_EQ(p.qsvQP, 'l');
    p.qsvQP = 23;
    EXPECT_EQ(p.nvencPreset[1], 23);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&p);
    EXPECT_EQ(bytes[82], 23);
}

TEST(OpenParams, PlatformRecordsKeepTheirPackedSizes) {
    // Natural alignment would pad this to 20 bytes and push audioBitrateKbps from 68 to 70.
    EXPECT_EQ(sizeof(WAVEFORMATEX), 18u);
    EXPECT_EQ(sizeof(WAVEFORMATEXTENSIBLE), 40u);
    EXPECT_EQ(offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask), 20u);
    EXPECT_EQ(offsetof(WAVEFORMATEXTENSIBLE, SubFormat), 24u);
    EXPECT_EQ(sizeof(GUID), 16u);
}

TEST(OpenParams, TextFieldsAreReadWithinTheirWidths) {
    TovimarOpenParams p{};
    // Five bytes, to copy the terminator along with the four letters.
    std::memcpy(p.nvencPreset, "slow", 5);
    EXPECT_EQ(FieldText(p.nvencPreset), "slow");
    std::memset(p.nvencLevel, '4', sizeof p.nvencLevel);  // unterminated: five characters, no more
    // nvencGpu directly follows nvencLevel, so a read past the field would give "444449".
    p.nvencGpu = '9';
    EXPECT_EQ(FieldText(p.nvencLevel), "44444");
    std::memset(p.nvencProfile, 'h', sizeof p.nvencProfile);
    EXPECT_EQ(FieldText(p.nvencProfile), std::string(32, 'h'));
}
