// The NVENC rows of the codec x container table (see container_pairs_test): H.264 and
// HEVC from the library's NVENC records, made with the stand-in driver, in every
// container of the table. A refused pair loads no driver at all.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Tovimar.h"
#include "support/ContainerPairs.h"
#include "support/MediaFile.h"
#include "support/NvencTestSupport.h"
#include "support/Recording.h"
#include "support/ReportLog.h"

using namespace TovimarInterface;
using testsupport::ExpectedOutcome;
using testsupport::PairContainer;
using testsupport::PairContainers;
using testsupport::PairOutcome;

namespace {

struct Engine {
    int videoCodec;
    uint8_t engine;
    AVCodecID codec;
    const char* name;
};

const Engine kEngines[] = {
    {VIDEO_CODEC_H264, HW_ENCODER_NVENC_H264, AV_CODEC_ID_H264, "nvenc_h264"},
    {VIDEO_CODEC_HEVC, HW_ENCODER_NVENC_HEVC, AV_CODEC_ID_HEVC, "nvenc_hevc"},
};

// What was reported since the last call, one line each.
struct Pair {
    const PairContainer* container;
    Engine engine;
};

void PrintTo(const Pair& pair, std::ostream* os) { *os << pair.container->extension << "_" << pair.engine.name; }

std::vector<Pair> Pairs() {
    std::vector<Pair> pairs;
    for (const PairContainer& container : PairContainers())
        for (const Engine& engine : kEngines) pairs.push_back({&container, engine});
    return pairs;
}

class NvencContainers : public nvtest::NvencDriverTest {
protected:
    void SetUp() override {
        CreateTovimarInstance(&t);
        ASSERT_NE(t, nullptr);
        NvencDriverTest::SetUp();
        testsupport::ReportLog::Clear();
    }
    void TearDown() override {
        t->Close();
        NvencDriverTest::TearDown();
    }
    ITovimar* t = nullptr;
};

class NvencPairs : public NvencContainers, public ::testing::WithParamInterface<Pair> {};

TEST_P(NvencPairs, PlayOrAreRefused) {
    const Pair& pair = GetParam();
    TovimarOpenParams p = testsupport::MakeParams(pair.engine.videoCodec, AUDIO_CODEC_NONE, false);
    p.hwEncoder = pair.engine.engine;
    std::strcpy(p.nvencPreset, "medium");
    std::strcpy(p.nvencProfile, "main");
    std::strcpy(p.nvencLevel, "auto");
    p.nvencRateControl = NVENC_RC_CONSTQP;
    p.nvencConstQP = 20;
    const std::string path = testsupport::OutputPath(std::string("video.") + pair.container->extension);
    testsupport::CheckVideoPair(t, *pair.container, pair.engine.codec, p, path, 10);
    if (ExpectedOutcome(*pair.container, pair.engine.codec) == PairOutcome::Refused) {
        EXPECT_EQ(nvsi_call_count(NVSI_CU_INIT), 0) << "a refused pair sets up no encoder";
    }
    ExpectNothingHeld();
}

// With audio, the audio-only containers refuse the video as they do alone: the muxer
// would take the pair and drop the pictures (FLAC) or fail every write (MP3).
TEST_F(NvencContainers, AudioOnlyContainersRefuseTheVideoOfAFileWithAudio) {
    for (const Engine& engine : kEngines) {
        SCOPED_TRACE(engine.name);
        TovimarOpenParams p = testsupport::MakeParams(engine.videoCodec, AUDIO_CODEC_NONE, true);
        p.hwEncoder = engine.engine;
        std::strcpy(p.nvencPreset, "medium");
        std::strcpy(p.nvencProfile, "main");
        std::strcpy(p.nvencLevel, "auto");
        testsupport::CheckAudioOnlyContainersRefuseVideo(t, engine.codec, p);
    }
    EXPECT_EQ(nvsi_call_count(NVSI_CU_INIT), 0) << "a refused pair sets up no encoder";
    ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(Table, NvencPairs, ::testing::ValuesIn(Pairs()), [](const auto& info) {
    return std::string(info.param.container->extension) + "_" + info.param.engine.name;
});

}  // namespace
