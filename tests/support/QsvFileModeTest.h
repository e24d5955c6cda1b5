// Fixture of the tests of the encoding pipeline's file mode: raw input files made by
// the ffmpeg command, records as the stand-alone command line fills them, a pipeline
// whose file-mode members the tests can reach, the console captured, and nothing left
// behind (Direct3D objects, VPPs, what the runtime holds).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MsdkRuntimeControl.h"
#include "support/QsvRuntimeTest.h"
#include "support/QsvTestSupport.h"
#include "msdk/common/ErrorTextStream.h"
#include "msdk/qsv/CEncodingPipeline.h"
#include "platform/Console.h"
#include "platform/D3DStandIn.h"
#include "support/MediaFile.h"
#include "support/RawVideo.h"

namespace qsvtest {

class FileModePipeline : public CEncodingPipeline {
public:
    using CEncodingPipeline::m_bCutOnLoop;
    using CEncodingPipeline::m_bIdrRequested;
    using CEncodingPipeline::m_bResetWriters;
    using CEncodingPipeline::m_bTimeoutPassed;
    using CEncodingPipeline::m_EncoderAllocResponse;
    using CEncodingPipeline::m_FileReader;
    using CEncodingPipeline::m_FileWriters;
    using CEncodingPipeline::m_nFramesLoaded;
    using CEncodingPipeline::m_nMemBufFrames;
    using CEncodingPipeline::m_nTimeoutSec;
    using CEncodingPipeline::m_OverallTime;
    using CEncodingPipeline::m_pEncSurfaces;
    using CEncodingPipeline::m_pMFXAllocator;
    using CEncodingPipeline::m_pmfxVPP;
    using CEncodingPipeline::m_pVppSurfaces;
    using CEncodingPipeline::m_VppAllocResponse;
};

inline std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The NV12 checksum (msrt_nv12_checksum) of a planar 4:2:0 frame of a raw file.
inline uint32_t Yuv420pChecksum(const uint8_t* frame, int width, int height) {
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    std::vector<uint8_t> uv(w * (h / 2));
    const uint8_t* u = frame + w * h;
    const uint8_t* v = u + (w / 2) * (h / 2);
    for (size_t row = 0; row < h / 2; ++row)
        for (size_t x = 0; x < w / 2; ++x) {
            uv[row * w + 2 * x] = u[row * (w / 2) + x];
            uv[row * w + 2 * x + 1] = v[row * (w / 2) + x];
        }
    return msrt_nv12_checksum(frame, uv.data(), static_cast<uint32_t>(w), 0, 0, static_cast<uint16_t>(width),
                              static_cast<uint16_t>(height));
}

// The checksums of every frame of a planar 4:2:0 raw file.
inline std::vector<uint32_t> Yuv420pChecksums(const std::string& path, int width, int height) {
    const std::vector<uint8_t> bytes = testsupport::FileBytes(path);
    const size_t frame = static_cast<size_t>(width) * height * 3 / 2;
    std::vector<uint32_t> sums;
    for (size_t at = 0; at + frame <= bytes.size(); at += frame)
        sums.push_back(Yuv420pChecksum(&bytes[at], width, height));
    return sums;
}

// The coded frames of the stand-in's pattern mode in an elementary-stream file, each
// `payload` bytes long.
inline std::vector<MsrtPatternFrame> PatternFrames(const std::string& path,
                                                   uint32_t payload = MSRT_PATTERN_HEADER_SIZE) {
    const std::vector<uint8_t> bytes = testsupport::FileBytes(path);
    std::vector<MsrtPatternFrame> frames;
    EXPECT_EQ(bytes.size() % payload, 0u) << path << " holds a part of a frame";
    for (size_t at = 0; at + payload <= bytes.size(); at += payload) {
        MsrtPatternFrame frame{};
        EXPECT_TRUE(msrt_pattern_read(&bytes[at], payload, &frame)) << "no coded frame at " << at;
        frames.push_back(frame);
    }
    return frames;
}

inline std::vector<uint32_t> ChecksumsOf(const std::vector<MsrtPatternFrame>& frames) {
    std::vector<uint32_t> sums;
    for (const MsrtPatternFrame& f : frames) sums.push_back(f.checksum);
    return sums;
}

inline bool IsIdr(const MsrtPatternFrame& frame) { return (frame.frameType & MFX_FRAMETYPE_IDR) != 0; }

class FileModeTest : public QsvRuntimeTest {
protected:
    void SetUp() override {
        QsvRuntimeTest::SetUp();
        D3DStandIn::Reset();
        liveAtStart_ = D3DStandIn::LiveObjects();
        platform::SetConsoleCapture(&console_);
        dir_ = std::filesystem::path(testsupport::OutputPath("x")).parent_path().string() + "/";
    }
    void TearDown() override {
        pipeline_.reset();
        params_.reset();
        platform::SetConsoleCapture(nullptr);
        EXPECT_EQ(D3DStandIn::LiveObjects(), liveAtStart_) << "Direct3D objects left";
        EXPECT_EQ(D3DStandIn::OpenHandles(), 0) << "device handles left open";
        EXPECT_EQ(msrt_vpps_open(), 0) << "a VPP was left open";
        D3DStandIn::Reset();
        QsvRuntimeTest::TearDown();
    }

    std::string Path(const std::string& leaf) const { return dir_ + leaf; }

    // A raw input file of ffmpeg's test pattern.
    std::string Input(const std::string& leaf, int width, int height, int frames, const std::string& pixelFormat) {
        const std::string path = Path(leaf);
        EXPECT_TRUE(testsupport::MakeRawVideo(path, width, height, frames, pixelFormat));
        return path;
    }

    // A record as the command line fills it for H.264 from `inputs` (raw files of
    // `inputFourCC`) of width x height into `outputs`, in `memory`: the front end's
    // coding settings, hardware implementation.
    PipelineParams& Record(mfxU16 width, mfxU16 height, MemoryType memory, mfxU32 inputFourCC,
                           const std::vector<std::string>& inputs, const std::vector<std::string>& outputs) {
        params_ = std::make_unique<PipelineParams>();
        FrontEndRecord(*params_, MFX_CODEC_AVC, width, height, memory);
        params_->inputFourCC = inputFourCC;
        for (const std::string& input : inputs) params_->inputFiles.push_back(Wide(input));
        outputNames_.clear();
        for (const std::string& output : outputs) outputNames_.push_back(Wide(output));
        for (const std::wstring& name : outputNames_) params_->outputFiles.push_back(name.c_str());
        return *params_;
    }

    // A new pipeline initialised from the record.
    mfxStatus Start(mfxU32 views = 0) {
        pipeline_ = std::make_unique<FileModePipeline>();
        if (views != 0) pipeline_->SetNumberOfViews(views);
        return pipeline_->Init(params_.get(), nullptr, &version_);
    }

    std::unique_ptr<FileModePipeline> pipeline_;
    std::unique_ptr<PipelineParams> params_;
    std::vector<std::wstring> outputNames_;  // the record's output names point into these
    mfxVersion version_{};
    std::wstring console_;
    std::string dir_;
    int liveAtStart_ = 0;
};

}  // namespace qsvtest
