// The process-wide trace level of the Media SDK code and its trace lines. A trace
// line goes into ErrorTextStream when the level allows it:
//   " [ERROR] <message>\n"
// Encoding pipelines set the level to ERROR, so only CRITICAL and ERROR lines are
// written on the library's path.
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string_view>

enum TraceLevel : int32_t {
    MSDK_TRACE_LEVEL_CRITICAL = 0,
    MSDK_TRACE_LEVEL_ERROR = 1,
    MSDK_TRACE_LEVEL_WARNING = 2,
    MSDK_TRACE_LEVEL_INFO = 3,
    MSDK_TRACE_LEVEL_DEBUG = 4,
};

// The highest level of trace line that is written; starts at INFO. A capability probe
// may build a pipeline on another thread than a recording, hence atomic.
extern std::atomic<TraceLevel> g_TraceLevel;

TraceLevel GetTraceLevel();
// Sets the level to ERROR.
void SetTraceLevelError();
bool IsTraceLevelEnabled(TraceLevel level);
// Writes the level's name ("CRITICAL" ... "DEBUG"); nothing for other values.
std::wostream& TraceLevelToStr(std::wostream& stream, TraceLevel level);

// Appends " [<level>] <message>" and a line end to ErrorTextStream when g_TraceLevel
// is at least `level`.
void MSDK_TRACE(TraceLevel level, std::wstring_view message);
