// H.264 test streams made with the ffmpeg command (libx264), and what ffmpeg's own
// tools say about them: the trace_headers bitstream filter's syntax elements and
// ffprobe's counts.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

struct H264StreamRecipe {
    std::string name;
    std::string encoderArgs;  // ffmpeg output options after -c:v libx264
    int frames = 10;
    std::string size = "176x144";
    std::string filter;  // appended to the test source, e.g. ",fade=in:0:8"
};

inline void PrintTo(const H264StreamRecipe& recipe, std::ostream* os) { *os << recipe.name; }

// The table of streams the parser and splitter tests run on: baseline with several
// slices, CABAC with B-frames, custom quantiser matrices, 4:2:2, 10-bit, interlaced,
// weighted prediction, 16 references, HRD with filler data, intra refresh with
// recovery points, access-unit delimiters.
const std::vector<H264StreamRecipe>& H264StreamTable();
const H264StreamRecipe& H264StreamByName(const std::string& name);

// Encodes the stream once (kept under the test output directory and reused while
// its options stay the same); returns the file's path. Fails the test when ffmpeg fails.
std::string MakeH264Stream(const H264StreamRecipe& recipe);

std::vector<uint8_t> ReadFileBytes(const std::string& path);

struct TraceField {
    std::string name;  // as trace_headers prints it, e.g. "offset_for_ref_frame[3]"
    int64_t value = 0;
    uint64_t position = 0;  // bit position in the unit's payload
    uint32_t width = 0;     // bits
};

struct TraceUnit {
    std::string kind;  // "Sequence Parameter Set", "Slice Header", ...
    std::vector<TraceField> fields;  // SEI messages start with a field "#<message kind>"
    int64_t Value(const std::string& name, int64_t fallback = -1) const;
};

// The units of the stream's packets as trace_headers decodes them, in stream order.
std::vector<TraceUnit> TraceHeaders(const std::string& path);

struct ProbeCounts {
    int64_t packets = 0;
    int64_t frames = 0;
};
ProbeCounts ProbeVideo(const std::string& path);

}  // namespace testsupport
