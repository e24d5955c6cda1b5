// The error text is shared by every pipeline in the process: a capability probe may
// write and read it while a recording does the same on another thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "msdk/common/ErrorTextStream.h"
#include "msdk/common/MsdkStatus.h"

namespace {

// An error status makes the check append one line and return that status from here, so one call
// with an error adds exactly one line to the shared text.
mfxStatus FailingStep(mfxStatus sts) {
    MSDK_RETURN_ON_FAILURE("CEncodingPipeline::Init", sts, "m_mfxSession.Init");
    return MFX_ERR_NONE;
}

size_t CountOf(const std::wstring& text, const std::wstring& part) {
    size_t count = 0;
    // The search resumes behind each match, so matches never overlap. The part must not be empty,
    // or the position would stop advancing.
    for (size_t pos = text.find(part); pos != std::wstring::npos; pos = text.find(part, pos + part.size()))
        ++count;
    return count;
}

}  // namespace

TEST(ErrorTextStreamMtTest, ConcurrentWritersAndReadersKeepEveryLineWhole) {
    ErrorTextStream::Empty();
    constexpr int kWriters = 4;
    constexpr int kLinesPerWriter = 500;
    const std::wstring line =
        L"\n[ERROR], sts=MFX_ERR_DEVICE_FAILED(-17), CEncodingPipeline::Init, m_mfxSession.Init failed\n";

    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([] {
            for (int i = 0; i < kLinesPerWriter; ++i) FailingStep(MFX_ERR_DEVICE_FAILED);
        });
    threads.emplace_back([&line] {
        // Reads while the writers are still busy; a half-written line would leave a remainder. A
        // failed ASSERT ends this thread's lambda only.
        for (int i = 0; i < 200; ++i) {
            std::wstring text = ErrorTextStream::Text();
            // Whatever a reader sees is a whole number of lines.
            ASSERT_EQ(text.size() % line.size(), 0u);
        }
    });
    // The totals below hold only once the writers are done: 4 * 500 = 2000 lines.
    for (auto& t : threads) t.join();

    std::wstring text = ErrorTextStream::Text();
    // The length rules out lost or stray characters, the count rules out lines mixed into each
    // other.
    EXPECT_EQ(text.size(), line.size() * kWriters * kLinesPerWriter);
    EXPECT_EQ(CountOf(text, line), static_cast<size_t>(kWriters * kLinesPerWriter));
    ErrorTextStream::Empty();
}

TEST(ErrorTextStreamMtTest, EmptyingWhileOthersWriteIsSafe) {
    ErrorTextStream::Empty();
    std::thread writer([] {
        for (int i = 0; i < 1000; ++i) FailingStep(MFX_ERR_ABORTED);
    });
    std::thread emptier([] {
        for (int i = 0; i < 100; ++i) ErrorTextStream::Empty();
    });
    writer.join();
    emptier.join();
    std::wstring text = ErrorTextStream::Text();
    const std::wstring line =
        L"\n[ERROR], sts=MFX_ERR_ABORTED(-12), CEncodingPipeline::Init, m_mfxSession.Init failed\n";
    // How many lines survive depends on timing, and none at all passes too, so no count is
    // expected here.
    EXPECT_EQ(text.size() % line.size(), 0u);
    ErrorTextStream::Empty();
}
