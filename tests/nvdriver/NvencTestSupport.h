// Shared pieces of the NVENC tests: a fixture that points the module loader at a
// stand-in driver and checks afterwards that nothing of it is held, a log recorder,
// and a codec context driven through one of the NVENC records.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "NvDriverControl.h"
#include "encoders/nvenc/NvencCodecs.h"
#include "encoders/nvenc/NvencState.h"
#include "instance/CLibraryEncoder.h"
#include "instance/ErrorReport.h"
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
        ClearLastErrorLine();
    }
    void TearDown() override {
        ExpectNothingHeld();
        av_log_set_callback(av_log_default_callback);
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

}  // namespace nvtest
