// The Quick Sync rows of the codec x container table (see container_pairs_test): H.264
// and HEVC from the Quick Sync encoder (host identifiers 3 and 4) against the stand-in
// runtime, in every container of the table. A refused pair opens no session.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "Tovimar.h"
#include "support/ContainerPairs.h"
#include "support/MediaFile.h"
#include "support/QsvRuntimeTest.h"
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
    AVCodecID codec;
    const char* name;
};

const Engine kEngines[] = {
    {VIDEO_CODEC_H264_QSV, AV_CODEC_ID_H264, "qsv_h264"},
    {VIDEO_CODEC_HEVC_QSV, AV_CODEC_ID_HEVC, "qsv_hevc"},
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

class QsvContainers : public QsvRuntimeTest {
protected:
    void SetUp() override {
        QsvRuntimeTest::SetUp();
        msrt_set_encode_mode(MSRT_MODE_REAL);
        CreateTovimarInstance(&t);
        testsupport::ReportLog::Clear();
        av_log_set_level(AV_LOG_QUIET);
    }
    void TearDown() override {
        t->Close();
        av_log_set_level(AV_LOG_INFO);
        QsvRuntimeTest::TearDown();
    }
    ITovimar* t = nullptr;
};

class QsvPairs : public QsvContainers, public ::testing::WithParamInterface<Pair> {};

TEST_P(QsvPairs, PlayOrAreRefused) {
    const Pair& pair = GetParam();
    TovimarOpenParams p = testsupport::MakeParams(pair.engine.videoCodec, AUDIO_CODEC_NONE, false);
    p.srcWidth = p.dstWidth = 320;
    p.srcHeight = p.dstHeight = 240;
    p.qsvQP = 20;
    const std::string path = testsupport::OutputPath(std::string("video.") + pair.container->extension);
    testsupport::CheckVideoPair(t, *pair.container, pair.engine.codec, p, path, 10);
    if (ExpectedOutcome(*pair.container, pair.engine.codec) == PairOutcome::Refused) {
        EXPECT_EQ(msrt_call_count(MSRT_INIT_EX), 0) << "a refused pair opens no session";
    }
}

// With audio, the audio-only containers refuse the video as they do alone: the muxer
// would take the pair and drop the pictures (FLAC) or fail every write (MP3).
TEST_F(QsvContainers, AudioOnlyContainersRefuseTheVideoOfAFileWithAudio) {
    for (const Engine& engine : kEngines) {
        SCOPED_TRACE(engine.name);
        TovimarOpenParams p = testsupport::MakeParams(engine.videoCodec, AUDIO_CODEC_NONE, true);
        p.qsvQP = 20;
        testsupport::CheckAudioOnlyContainersRefuseVideo(t, engine.codec, p);
    }
    EXPECT_EQ(msrt_call_count(MSRT_INIT_EX), 0) << "a refused pair opens no session";
}

INSTANTIATE_TEST_SUITE_P(Table, QsvPairs, ::testing::ValuesIn(Pairs()), [](const auto& info) {
    return std::string(info.param.container->extension) + "_" + info.param.engine.name;
});

}  // namespace
