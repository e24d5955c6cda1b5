/*
 * Keeps reported texts in one process-wide list behind a mutex, so a callback on another thread
 * can overlap with a test reading it.
 */
#include "support/ReportLog.h"

#include <mutex>

#include "platform/Utf8.h"

namespace testsupport {
namespace {
std::mutex g_lock;
std::vector<std::wstring> g_lines;
}  // namespace

void ReportLog::Callback(const wchar_t* text) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_lines.emplace_back(text ? text : L"<null>");
}

std::vector<std::wstring> ReportLog::Take() {
    std::lock_guard<std::mutex> lock(g_lock);
    std::vector<std::wstring> out;
    // Swapping under the lock means no line is lost or returned twice.
    out.swap(g_lines);
    return out;
}

size_t ReportLog::Count() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_lines.size();
}

void ReportLog::Clear() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_lines.clear();
}

std::string Narrow(const std::wstring& text) { return platform::WideToUtf8(text.c_str()); }

}  // namespace testsupport
