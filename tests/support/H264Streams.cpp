/*
 * Produces real H.264 streams with the ffmpeg command line and reads back what ffmpeg and ffprobe
 * report about them, as a reference for tests. A recipe from the table goes to MakeH264Stream,
 * which encodes it into the test output directory or reuses an earlier result; the returned path
 * can then be given to ReadFileBytes, TraceHeaders or ProbeVideo. Problems with the tools are
 * recorded as non-fatal test failures, so these functions still return and the calling test
 * carries on.
 */
#include "support/H264Streams.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <utility>

namespace testsupport {

namespace {

// Captures standard output only; callers append 2>&1 to get the messages too. `exitCode` receives
// the raw status from pclose, or -1 if the pipe could not be opened, so compare it with 0 and
// nothing else: an exit code of 1 typically arrives as 256.
std::string RunCommand(const std::string& command, int* exitCode) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *exitCode = -1;
        return output;
    }
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
    *exitCode = pclose(pipe);
    return output;
}

// The text must not contain a single quote, which would end the quoting early.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Consecutive numbers joined by commas: CqmList(10, 16) gives 10 to 25, so every matrix position
// has its own value.
std::string CqmList(int first, int count) {
    std::string list;
    for (int i = 0; i < count; ++i) list += (i ? "," : "") + std::to_string(first + i);
    return list;
}

// `filter` is glued to the test source's options and so must begin with a comma, as in
// ",fade=in:0:10". `args` reaches the shell unquoted and is split at spaces.
H264StreamRecipe Stream(std::string name, std::string args, int frames = 10, std::string filter = "") {
    return H264StreamRecipe{std::move(name), std::move(args), frames, "176x144", std::move(filter)};
}

}  // namespace

// The table is built once and lives until the program ends, so references to its recipes stay
// valid. Names must be unique, because they also name the output files.
const std::vector<H264StreamRecipe>& H264StreamTable() {
    static const std::vector<H264StreamRecipe> table = {
        Stream("baseline_slices", "-profile:v baseline -x264-params slices=4"),
        Stream("cabac_bframes", "-profile:v high -bf 3 -x264-params b-pyramid=normal:slices=2", 12),
        Stream("custom_matrix",
               "-profile:v high -x264-params cqm4iy=" + CqmList(10, 16) + ":cqm4p=" + CqmList(30, 16) +
                   ":cqm8=" + CqmList(16, 64)),
        Stream("yuv422", "-pix_fmt yuv422p -profile:v high422 -bf 2"),
        Stream("high10", "-pix_fmt yuv420p10le -profile:v high10 -bf 2"),
        Stream("interlaced", "-flags +ildct -x264-params interlaced=1:tff=1 -bf 2", 10),
        Stream("weighted", "-profile:v main -bf 2 -x264-params weightp=2:weightb=1", 12, ",fade=in:0:10"),
        Stream("refs16", "-refs 16 -bf 0 -level:v 30 -x264-params keyint=40:scenecut=0", 24),
        Stream("hrd_filler", "-b:v 600k -maxrate 600k -bufsize 300k -x264-params nal-hrd=cbr:filler=1"),
        Stream("intra_refresh", "-bf 0 -x264-params intra-refresh=1:keyint=5", 12),
        Stream("aud", "-x264-params aud=1 -bf 1"),
    };
    return table;
}

const H264StreamRecipe& H264StreamByName(const std::string& name) {
    for (const auto& recipe : H264StreamTable())
        if (recipe.name == name) return recipe;
    ADD_FAILURE() << "no test stream " << name;
    // Returning the first recipe keeps the reference valid after the failure has been recorded.
    return H264StreamTable().front();
}

std::string MakeH264Stream(const H264StreamRecipe& recipe) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(TOVIMAR_TEST_OUTPUT_DIR) / "h264";
    fs::create_directories(dir);
    const fs::path path = dir / (recipe.name + ".h264");
    const fs::path argsPath = dir / (recipe.name + ".args");

    // The output name is left out because the temporary one holds the process id, and the text
    // would then never match the one saved by an earlier run.
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i " +
        Quote("testsrc2=size=" + recipe.size + ":rate=25" + recipe.filter) + " -frames:v " +
        std::to_string(recipe.frames) + " -c:v libx264 " + recipe.encoderArgs + " -f h264 ";
    {
        // A missing file reads as an empty string, which never equals the command, so the stream
        // is made. The inner scope closes the file before it is replaced below.
        std::ifstream args(argsPath);
        const std::string previous((std::istreambuf_iterator<char>(args)), std::istreambuf_iterator<char>());
        if (previous == command && fs::exists(path)) return path.string();
    }
    // Several test processes may make the same stream at once: each writes its own
    // file and renames it into place.
    const std::string unique = "." + std::to_string(getpid());
    const fs::path temporary = dir / (recipe.name + unique + ".h264");
    int exitCode = 0;
    const std::string output = RunCommand(command + Quote(temporary.string()) + " 2>&1", &exitCode);
    if (exitCode != 0) {
        ADD_FAILURE() << "ffmpeg failed for " << recipe.name << ": " << output;
        // The path is returned even though the file may be absent or left from an earlier recipe.
        return path.string();
    }
    // The stream is moved before its arguments. If the process stops in between, the old arguments
    // no longer match a changed command and the stream is made again; the other order could pair
    // new arguments with an old stream.
    fs::rename(temporary, path);
    const fs::path argsTemporary = dir / (recipe.name + unique + ".args");
    // The unnamed stream object is destroyed at the end of this statement, which flushes the text
    // before the rename.
    std::ofstream(argsTemporary) << command;
    fs::rename(argsTemporary, argsPath);
    return path.string();
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The first field of that name wins, so later repeats within the unit are not reachable this way.
int64_t TraceUnit::Value(const std::string& name, int64_t fallback) const {
    for (const auto& field : fields)
        if (field.name == name) return field.value;
    return fallback;
}

// Copies the video through ffmpeg's trace_headers filter without decoding and turns the log into
// units. A line that is not a field names either the next unit or an SEI message; which one is
// known only when the following field arrives.
std::vector<TraceUnit> TraceHeaders(const std::string& path) {
    int exitCode = 0;
    const std::string output = RunCommand("ffmpeg -nostdin -hide_banner -nostats -i " + Quote(path) +
                                              " -c copy -bsf:v trace_headers -f null - 2>&1",
                                          &exitCode);
    EXPECT_EQ(exitCode, 0) << output.substr(0, 2000);

    // Strips the filter's log prefix, whose address differs between runs, and thereby drops lines
    // from other parts of ffmpeg.
    static const std::regex prefix(R"(^\[trace_headers @ 0x[0-9a-f]+\] (.*)$)");
    // Matches position, name, bit pattern and value: "3 nal_unit_type 00111 = 7" gives position 3,
    // width 5 and value 7.
    static const std::regex field(R"(^(\d+)\s+(\S+)\s+([01]+)\s+=\s+(-?\d+)$)");
    std::vector<TraceUnit> units;
    std::string pendingKind;
    bool inPackets = false;  // the extradata's units come first and are skipped
    std::istringstream lines(output);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (!std::regex_match(line, match, prefix)) continue;
        const std::string text = match[1];
        if (text.rfind("Packet:", 0) == 0) {
            inPackets = true;
            continue;
        }
        if (!inPackets) continue;
        if (std::regex_match(text, match, field)) {
            TraceField f;
            f.position = std::stoull(match[1]);
            f.name = match[2];
            f.width = static_cast<uint32_t>(match[3].length());
            f.value = std::stoll(match[4]);
            // The first bit of a NAL header marks the start of a new unit.
            if (f.name == "forbidden_zero_bit" && f.position == 0) {
                // The kind line just read named this new unit, not a message of the last one.
                if (!units.empty() && !units.back().fields.empty() &&
                    units.back().fields.back().name == "#" + pendingKind)
                    units.back().fields.pop_back();
                units.push_back(TraceUnit{pendingKind, {}});
            }
            if (!units.empty()) units.back().fields.push_back(f);
            continue;
        }
        // Kept as the possible kind of the next unit. Inside an SEI unit it is also stored as a
        // "#" field, which is taken back if a new unit follows.
        pendingKind = text;
        if (!units.empty() && units.back().kind == "Supplemental Enhancement Information")
            units.back().fields.push_back(TraceField{"#" + text, 0, 0, 0});
    }
    return units;
}

// Counting frames makes ffprobe decode the video, while packets are counted as they are read.
ProbeCounts ProbeVideo(const std::string& path) {
    int exitCode = 0;
    const std::string output = RunCommand(
        "ffprobe -v error -select_streams v:0 -count_packets -count_frames -show_entries "
        "stream=nb_read_packets,nb_read_frames -of default=noprint_wrappers=1 " + Quote(path) + " 2>&1",
        &exitCode);
    EXPECT_EQ(exitCode, 0) << output;
    ProbeCounts counts;
    std::smatch match;
    static const std::regex frames(R"(nb_read_frames=(\d+))"), packets(R"(nb_read_packets=(\d+))");
    // A count that is missing from the output or not a number leaves the initial value of its
    // member in place.
    if (std::regex_search(output, match, frames)) counts.frames = std::stoll(match[1]);
    if (std::regex_search(output, match, packets)) counts.packets = std::stoll(match[1]);
    return counts;
}

}  // namespace testsupport
