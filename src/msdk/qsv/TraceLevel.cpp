/*
 * Filters messages against one process-wide atomic level and passes the accepted ones to
 * ErrorTextStream as complete lines.
 */
#include "msdk/qsv/TraceLevel.h"

#include <string>

#include "msdk/common/ErrorTextStream.h"

std::atomic<TraceLevel> g_TraceLevel{MSDK_TRACE_LEVEL_INFO};

namespace {

const wchar_t* LevelName(TraceLevel level) {
    switch (level) {
    case MSDK_TRACE_LEVEL_CRITICAL: return L"CRITICAL";
    case MSDK_TRACE_LEVEL_ERROR: return L"ERROR";
    case MSDK_TRACE_LEVEL_WARNING: return L"WARNING";
    case MSDK_TRACE_LEVEL_INFO: return L"INFO";
    case MSDK_TRACE_LEVEL_DEBUG: return L"DEBUG";
    }
    return nullptr;
}

}  // namespace

TraceLevel GetTraceLevel() { return g_TraceLevel.load(); }

void SetTraceLevelError() { g_TraceLevel = MSDK_TRACE_LEVEL_ERROR; }

// Compares numerically: a message passes when its level does not exceed the current one.
bool IsTraceLevelEnabled(TraceLevel level) { return g_TraceLevel.load() >= level; }

std::wostream& TraceLevelToStr(std::wostream& stream, TraceLevel level) {
    // A level without a name writes nothing, since streaming a null pointer is not allowed.
    if (const wchar_t* name = LevelName(level)) stream << name;
    return stream;
}

void MSDK_TRACE(TraceLevel level, std::wstring_view message) {
    if (!IsTraceLevelEnabled(level)) return;
    // The line is built whole and appended in one call, as in " [ERROR] text".
    std::wstring line = L" [";
    if (const wchar_t* name = LevelName(level)) line += name;
    line += L"] ";
    line += message;
    line += L"\n";
    ErrorTextStream::Append(line);
}
