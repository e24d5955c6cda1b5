#include "msdk/common/ErrorTextStream.h"

#include <mutex>

namespace {

// Both are constant-initialised, so the stream exists before any code of the
// library runs and stays usable by exit-time clean-up registered later.
constinit std::mutex g_streamMutex;
constinit std::wstring g_streamText;

}  // namespace

void ErrorTextStream::Append(std::wstring_view text) {
    std::lock_guard<std::mutex> lock(g_streamMutex);
    g_streamText.append(text);
}

std::wstring ErrorTextStream::Text() {
    std::lock_guard<std::mutex> lock(g_streamMutex);
    return g_streamText;
}

void ErrorTextStream::Empty() {
    std::lock_guard<std::mutex> lock(g_streamMutex);
    g_streamText.clear();
}
