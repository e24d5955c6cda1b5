// The stand-alone encoder's command line: each argument vector against the status,
// the record's fields and the whole console text it gives.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "msdk/common/ErrorTextStream.h"
#include "msdk/qsv/ParamUtils.h"
#include "msdk/tools/cli/EncodeCommandLine.h"
#include "msdk/tools/cli/EncodeUsage.h"
#include "msdk/tools/cli/OptionReaders.h"
#include "platform/Console.h"

namespace {

// Console output goes into text for as long as the object lives. The destructor sets the capture
// to nullptr instead of putting back an earlier one, so two captures must not overlap: the end of
// the inner one would also cut off the outer one.
class ConsoleCapture {
public:
    // The console is handed the address of the member, so the object has to stay at one place
    // until its destructor has run.
    ConsoleCapture() { platform::SetConsoleCapture(&text); }
    ~ConsoleCapture() { platform::SetConsoleCapture(nullptr); }
    // Read this while the object is still alive or copy it out, as Parse and Expected do before
    // their capture ends.
    std::wstring text;
};

// What one parse printed, piece by piece: the help with an error line (or without
// one, for nullptr), or a plain line.
struct Printed {
    // True for a piece that PrintUsage has to produce, false for text that is compared as it
    // stands.
    bool help;
    // For a help piece this is the error message alone; for a plain line it is the exact output,
    // newline included, since Expected adds nothing to it.
    std::wstring text;
    bool bare = false;  // the help without error line
};
Printed Help(const std::wstring& message) { return {true, message}; }
// The third member keeps this apart from Help(L""), which would still go through the call with a
// format and an empty message.
Printed BareHelp() { return {true, L"", true}; }
Printed Line(const std::wstring& text) { return {false, text}; }

// Builds the text a case should have printed by calling the real PrintUsage for help pieces. The
// help's wording is therefore not pinned here; what a case pins is how often the help appears,
// with which error line, and in what order among the other output.
std::wstring Expected(const std::vector<Printed>& pieces) {
    std::wstring all;
    for (const Printed& piece : pieces) {
        if (!piece.help) {
            all += piece.text;
            continue;
        }
        // A fresh capture per help piece, so console.text holds just this one printout when it is
        // appended. It ends with the loop body, before the next piece opens its own.
        ConsoleCapture console;
        // A nullptr format asks for the help without an error line. Otherwise the message travels
        // as an argument of %ls, so a percent sign in it would be printed and not read as a
        // format.
        if (piece.bare)
            PrintUsage(L"enc", nullptr);
        else
            PrintUsage(L"enc", L"%ls", piece.text.c_str());
        all += console.text;
    }
    return all;
}

// One parse of "enc" followed by `args`.
struct Parse {
    // Runs the parser inside the constructor, so a finished object already holds the status, the
    // record and the printed text. The default count of -1 means the true number of arguments; 0
    // is a real count and is passed on as such.
    explicit Parse(std::vector<std::wstring> args, int count = -1) : storage(std::move(args)) {
        // The program name has to go in before any pointer is taken, because inserting moves the
        // strings. It also shifts the indexes: args[0] becomes argv[1].
        storage.insert(storage.begin(), L"enc");
        // These pointers reach into the strings of storage, and short strings keep their
        // characters inside the string object itself. Storage must not change from here on, and a
        // copied Parse would have an argv that still points into the original.
        for (std::wstring& s : storage) argv.push_back(s.data());
        // The closing null pointer mirrors the argv of a main function. It is not an argument,
        // which is why the count below is argv.size() - 1.
        argv.push_back(nullptr);
        ConsoleCapture console;
        // The count is narrowed to eight bits here, so a vector of 256 entries or more would reach
        // the parser with a smaller count. The cases stay far below that.
        status = ParseInputString(argv.data(), static_cast<mfxU8>(count < 0 ? argv.size() - 1 : count), &params);
        printed = console.text;
    }
    // Owns the characters behind argv. The record's output names are pointers into them too, so
    // params.outputFiles is usable only as long as this object lives.
    std::vector<std::wstring> storage;
    std::vector<wchar_t*> argv;
    PipelineParams params;
    mfxStatus status = MFX_ERR_NONE;
    std::wstring printed;
};

// Arguments without the program name, which Parse puts in front.
typedef std::vector<std::wstring> Args;
// Receives the Parse as well as the record, so that a check can compare pointers in the record
// with the entries of argv.
typedef std::function<void(const PipelineParams&, const Parse&)> FieldCheck;

// One row of a table test. An empty printed list demands that the parse writes nothing to the
// console.
struct Case {
    // Shown by SCOPED_TRACE when an expectation fails, which is how a failing row is found in a
    // long table.
    const char* what;
    Args args;
    mfxStatus status;
    std::vector<Printed> printed;
    // Optional, and also run for rows that expect an error: the record then shows what had been
    // stored before the parse was refused.
    FieldCheck check = nullptr;
};

// Input, output and size: what every accepted command line needs besides the codec.
Args With(std::initializer_list<std::wstring> extra,
          const Args& base = {L"-i", L"in.yuv", L"-o", L"out.bit", L"-w", L"640", L"-h", L"480"}) {
    // The extra arguments come first and the base follows. Extras therefore start at argv[1], and
    // an option given in both is read last from the base, so -w 640 from the default base follows
    // any -w among the extras.
    Args args(extra);
    args.insert(args.end(), base.begin(), base.end());
    return args;
}

// Goes through every row even after a failure, since the expectations here do not stop the loop.
void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The parse is complete, and its capture closed, before Expected opens captures of its
        // own.
        Parse parse(c.args);
        EXPECT_EQ(parse.status, c.status);
        // The whole text is compared, so one additional or repeated message fails the row just as
        // a missing one does.
        EXPECT_EQ(parse.printed, Expected(c.printed));
        // An ASSERT inside a check leaves only that lambda; the loop then goes on with the next
        // row.
        if (c.check) c.check(parse.params, parse);
    }
}

constexpr const wchar_t* kLadMessage =
    L"Unsupported value of -lad parameter, must be in range [10, 100] or 1 in case of -mss option!";
// The notices are plain output without the help around them and carry their own newlines. The
// cases that expect them still expect MFX_ERR_NONE: the command line is accepted with the feature
// switched off.
const std::wstring kHevcOnlyNotice =
    L"Region encode option is compatible with h265(HEVC) encoder only.\nRegion encoding is disabled\n";
const std::wstring kVppNotice =
    L"Region encode option is not compatible with VPP processing.\nRegion encoding is disabled\n";
const std::wstring kNoOutputNotice = L"File output is disabled as -o option isn't specified\n";

}  // namespace

// Gives just a codec, the file names and the size, then reads the record field by field to pin
// what the parser fills in for everything left out.
TEST(ParseInputStringTest, PlainH264CommandLineGetsTheParserDefaults) {
    Parse parse({L"h264", L"-i", L"in.yuv", L"-o", L"out.h264", L"-w", L"640", L"-h", L"480"});
    // The later expectations make sense only for an accepted command line, so a wrong status ends
    // the test here.
    ASSERT_EQ(parse.status, MFX_ERR_NONE);
    EXPECT_EQ(parse.printed, L"");
    const PipelineParams& p = parse.params;
    EXPECT_EQ(p.codecId, MFX_CODEC_AVC);
    // With no format option the input counts as YV12 while the encoder gets NV12, so the two
    // fields differ by default and have to be checked separately.
    EXPECT_EQ(p.inputFourCC, MFX_FOURCC_YV12);
    EXPECT_EQ(p.encodeFourCC, MFX_FOURCC_NV12);
    EXPECT_EQ(p.picStruct, MFX_PICSTRUCT_PROGRESSIVE);
    EXPECT_EQ(p.srcWidth, 640);
    EXPECT_EQ(p.srcHeight, 480);
    // Without -dstw and -dsth the output size is taken over from the source size, so no resizing
    // is asked for.
    EXPECT_EQ(p.dstWidth, 640);
    EXPECT_EQ(p.dstHeight, 480);
    EXPECT_EQ(p.frameRate, 30.0);
    EXPECT_EQ(p.targetUsage, MFX_TARGETUSAGE_BALANCED);
    // The expected rate comes from the same helper with the same size and frame rate, so a change
    // to its formula does not break this test.
    EXPECT_EQ(p.bitRate, CalculateDefaultBitrate(MFX_CODEC_AVC, 4, 640, 480, 30.0));
    // Guards the comparison above, which would also hold if both sides were zero.
    EXPECT_GT(p.bitRate, 0);
    EXPECT_EQ(p.numViews, 1u);
    EXPECT_EQ(p.mvcFlags, 0);
    EXPECT_EQ(p.asyncDepth, 4);
    EXPECT_EQ(p.rateControlMethod, MFX_RATECONTROL_CBR);
    EXPECT_TRUE(p.useHardwareLibrary);
    EXPECT_EQ(p.memoryType, MEMORY_SYSTEM);
    EXPECT_EQ(p.framesToProcess, 0u);
    EXPECT_EQ(std::wstring(p.rotationPluginPath), L"sample_rotate_plugin.dll");
    EXPECT_EQ(p.rotationAngle, 0);
    // Zero means that neither -p nor -path has requested a plugin.
    EXPECT_EQ(p.plugin.loadType, 0u);
    EXPECT_FALSE(p.regionEncode);
    ASSERT_EQ(p.inputFiles.size(), 1u);
    EXPECT_EQ(p.inputFiles[0], L"in.yuv");
    // Counting from the program name: enc is 0, h264 is 1, -i is 2, in.yuv is 3, -o is 4 and
    // out.h264 is 5. The input name is compared by address to show that the record holds separate
    // storage.
    EXPECT_NE(p.inputFiles[0].c_str(), parse.argv[3]);  // a copy of its own
    ASSERT_EQ(p.outputFiles.size(), 1u);
    EXPECT_EQ(p.outputFiles[0], parse.argv[5]);  // the argument string itself
}

// The codec word may stand anywhere, and the last one given counts. Bad words fail at two
// different moments, and the rows tell these apart.
TEST(ParseInputStringTest, CodecArgument) {
    // The rows with -? after the codec use it as a probe. Had the parser read on, the bare help
    // would be printed; seeing only the codec's message proves it stopped at that word. vp8 is
    // different: its code is already in the record when the parse fails, although the message is
    // the same as for an unknown word.
    RunCases({
        {"codec last",
         {L"-i", L"a", L"-w", L"64", L"-h", L"48", L"-o", L"b", L"h265"},
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) { EXPECT_EQ(p.codecId, MFX_CODEC_HEVC); }},
        {"later codec replaces",
         With({L"h265", L"mpeg2"}),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) { EXPECT_EQ(p.codecId, MFX_CODEC_MPEG2); }},
        {"no codec, after the file and size checks", With({}), MFX_ERR_UNSUPPORTED, {Help(L"Unknown codec")}},
        {"no codec, no file", {L"-w", L"64"}, MFX_ERR_UNSUPPORTED, {Help(L"Source file name not found")}},
        {"vc1 at once", {L"vc1", L"-?"}, MFX_ERR_UNSUPPORTED, {Help(L"Unsupported codec")}},
        {"vp9 at once", {L"vp9", L"-?"}, MFX_ERR_UNSUPPORTED, {Help(L"Unsupported codec")}},
        {"capture at once", {L"capture", L"-?"}, MFX_ERR_UNSUPPORTED, {Help(L"Unsupported codec")}},
        {"vp8 passes, then fails",
         With({L"vp8"}),
         MFX_ERR_UNSUPPORTED,
         {Help(L"Unknown codec")},
         [](const PipelineParams& p, const Parse&) { EXPECT_EQ(p.codecId, MFX_MAKEFOURCC('V', 'P', '8', ' ')); }},
        {"upper case", {L"H264", L"-?"}, MFX_ERR_UNSUPPORTED, {Help(L"Unknown codec")}},
        {"empty argument", {L"", L"-?"}, MFX_ERR_UNSUPPORTED, {Help(L"Unknown codec")}},
        {"jpeg accepted",
         With({L"jpeg", L"-q", L"90"}),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) {
             // The quality is given because a jpeg command line without -q is refused.
             EXPECT_EQ(p.codecId, kFourCCJpeg);
             EXPECT_EQ(p.jpegQuality, 90);
         }},
    });
}

// The number of views follows the number of -i options, whatever the codec. Only mvc demands
// exactly two, so one and three inputs are both refused while h264 takes two without the mvc flag.
TEST(ParseInputStringTest, MultiViewCoding) {
    // Replaces the default base where a row needs two inputs. The three-input row adds its third
    // file through the extras, which puts it ahead of these two.
    Args twoInputs = {L"-i", L"left.yuv", L"-i", L"right.yuv", L"-o", L"out.bit", L"-w", L"640", L"-h", L"480"};
    RunCases({
        {"mvc with one input",
         With({L"mvc"}),
         MFX_ERR_UNSUPPORTED,
         {Help(L"Only 2 views are supported right now in this sample.")}},
        {"mvc with two inputs",
         With({L"mvc"}, twoInputs),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) {
             // mvc has no codec id of its own in the record: it is stored as AVC plus a bit in
             // mvcFlags.
             EXPECT_EQ(p.codecId, MFX_CODEC_AVC);
             EXPECT_EQ(p.mvcFlags, PipelineParams::kMvcEnabled);
             EXPECT_EQ(p.numViews, 2u);
             ASSERT_EQ(p.inputFiles.size(), 2u);
             EXPECT_EQ(p.inputFiles[1], L"right.yuv");
         }},
        {"h264 with two inputs",
         With({L"h264"}, twoInputs),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) {
             EXPECT_EQ(p.mvcFlags, 0);
             EXPECT_EQ(p.numViews, 2u);
         }},
        {"mvc with three inputs",
         With({L"mvc", L"-i", L"third.yuv"}, twoInputs),
         MFX_ERR_UNSUPPORTED,
         {Help(L"Only 2 views are supported right now in this sample.")}},
        {"-viewoutput before mvc",
         With({L"-viewoutput", L"mvc"}, twoInputs),
         MFX_ERR_UNSUPPORTED,
         {Help(L"-viewoutput option is supported only when mvc codec specified")}},
        {"-viewoutput after mvc",
         With({L"mvc", L"-viewoutput"}, twoInputs),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) {
             // Both bits are set because mvc was read first. With the same two words swapped the
             // parse is refused, so -viewoutput depends on what has been read before it and not on
             // the complete command line.
             EXPECT_EQ(p.mvcFlags, PipelineParams::kMvcEnabled | PipelineParams::kMvcViewOutput);
         }},
        {"mvc bit stays when h264 follows",
         With({L"mvc", L"h264"}, twoInputs),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) { EXPECT_EQ(p.mvcFlags, PipelineParams::kMvcEnabled); }},
    });
}

// A value must be a number from its first to its last character: 64x, "4 8", 1k and 3.0 for a
// whole number are refused with the message of their own option. A number that is too large or
// negative is not refused but cut to the width of its field.
TEST(ParseInputStringTest, NumericValues) {
    // Leaves out the size, since rows that test -w would otherwise have their value replaced by
    // the default base behind it.
    Args io = {L"-i", L"in.yuv", L"-o", L"out.bit"};
    // Width -5 is stored in 16 bits as 65536 - 5 = 65531. An empty width passes as a number and is
    // caught later by the check for a missing size. Frame rates of zero or less fall back to 30.
    // The angle keeps eight bits, so 436 - 256 = 180 is accepted although the text says something
    // else.
    RunCases({
        {"-w -5",
         With({L"h264", L"-w", L"-5", L"-h", L"480"}, io),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) { EXPECT_EQ(p.srcWidth, 65531); }},
        {"-w 70000",
         With({L"h264", L"-w", L"70000", L"-h", L"480"}, io),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) {
             // 70000 does not fit in 16 bits, and 70000 - 65536 = 4464 is what remains.
             EXPECT_EQ(p.srcWidth, 4464);
             // The default output width is taken from the stored value, so it shows the same cut.
             EXPECT_EQ(p.dstWidth, 4464);
         }},
        {"-w 64x", With({L"h264", L"-w", L"64x", L"-h", L"480"}, io), MFX_ERR_UNSUPPORTED, {Help(L"Width is invalid")}},
        {"-h 4 8", With({L"h264", L"-w", L"64", L"-h", L"4 8"}, io), MFX_ERR_UNSUPPORTED, {Help(L"Height is invalid")}},
        {"empty width",
         With({L"h264", L"-w", L"", L"-h", L"480"}, io),
         MFX_ERR_UNSUPPORTED,
         {Help(L"-w, -h must be specified")}},
        {"-f 29.97",
         With({L"h264", L"-f", L"29.97"}),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) { EXPECT_EQ(p.frameRate, 29.97); }},
        {"-f 0",
         With({L"h264", L"-f", L"0"}),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) { EXPECT_EQ(p.frameRate, 30.0); }},
        {"-f -25",
         With({L"h264", L"-f", L"-25"}),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) { EXPECT_EQ(p.frameRate, 30.0); }},
        {"-f 25fps", With({L"h264", L"-f", L"25fps"}), MFX_ERR_UNSUPPORTED, {Help(L"Frame Rate is invalid")}},
        {"-n", With({L"h264", L"-n", L"x"}), MFX_ERR_UNSUPPORTED, {Help(L"Number of frames to process is invalid")}},
        {"-b", With({L"h264", L"-b", L"1k"}), MFX_ERR_UNSUPPORTED, {Help(L"Bit Rate is invalid")}},
        {"-x", With({L"h264", L"-x", L"+"}), MFX_ERR_UNSUPPORTED, {Help(L"Ref Num is invalid")}},
        {"-g", With({L"h264", L"-g", L"3.0"}), MFX_ERR_UNSUPPORTED, {Help(L"Gop Size is invalid")}},
        {"-r", With({L"h264", L"-r", L"two"}), MFX_ERR_UNSUPPORTED, {Help(L"Ref Dist is invalid")}},
        {"-q", With({L"jpeg", L"-q", L"high"}), MFX_ERR_UNSUPPORTED, {Help(L"Quality is invalid")}},
        {"-dstw",
         With({L"h264", L"-dstw", L"a"}),
         MFX_ERR_UNSUPPORTED,
         {Help(L"Destination picture Width is invalid")}},
        {"-dsth",
         With({L"h264", L"-dsth", L"a"}),
         MFX_ERR_UNSUPPORTED,
         {Help(L"Destination picture Height is invalid")}},
        {"-async", With({L"h264", L"-async", L"abc"}), MFX_ERR_UNSUPPORTED, {Help(L"Async Depth is invalid")}},
        {"-timeout", With({L"h264", L"-timeout", L"1m"}), MFX_ERR_UNSUPPORTED, {Help(L"Timeout is invalid")}},
        {"-membuf", With({L"h264", L"-membuf", L"-"}), MFX_ERR_UNSUPPORTED, {Help(L"membuf is invalid")}},
        {"-qpb", With({L"h264", L"-qpb", L"b"}), MFX_ERR_UNSUPPORTED, {Help(L"Quantizer for B frames is invalid")}},
        {"-num_slice",
         With({L"h264", L"-num_slice", L"1/2"}),
         MFX_ERR_UNSUPPORTED,
         {Help(L"Number of slices is invalid")}},
        {"-angle 436 is 180",
         With({L"h264", L"-angle", L"436"}),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) { EXPECT_EQ(p.rotationAngle, 180); }},
        {"-angle 90",
         With({L"h264", L"-angle", L"90"}),
         MFX_ERR_UNSUPPORTED,
         {Help(L"Angles other than 180 degrees are not supported.")}},
        {"-angle x", With({L"h264", L"-angle", L"x"}), MFX_ERR_UNSUPPORTED, {Help(L"Rotation Angle is invalid")}},
    });
}

// One-letter options are recognised by the letter behind the dash, and further letters are
// ignored: -width acts as -w and -help as -h. A new option that starts with one of these letters
// must be recognised before the letter is looked at, as -dstw and others are.
TEST(ParseInputStringTest, ShortOptionsOnTheirSecondCharacter) {
    // An unknown option prints the help each time it occurs but neither stops the parse nor
    // changes the status, so -z -k gives the help twice with MFX_ERR_NONE. A short option without
    // its value prints one line and goes on as well; the status then depends on whether that value
    // was essential, as with -w, or had a default, as with -b.
    RunCases({
        {"-width and -help",
         {L"h264", L"-i", L"in", L"-o", L"out", L"-width", L"640", L"-help", L"360"},
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) {
             EXPECT_EQ(p.srcWidth, 640);
             // The value 360 was consumed by -help, which shows that the word was taken as the
             // height and not as a request for help.
             EXPECT_EQ(p.srcHeight, 360);
         }},
        {"-wx",
         With({L"h264", L"-wx", L"320"}),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) { EXPECT_EQ(p.srcWidth, 640); }},  // the later -w wins
        {"-?", With({L"h264", L"-?"}), MFX_ERR_UNSUPPORTED, {BareHelp()}},
        {"-?x", With({L"-?x", L"h264"}), MFX_ERR_UNSUPPORTED, {BareHelp()}},
        {"unknown letter goes on",
         With({L"h264", L"-z", L"-k"}),
         MFX_ERR_NONE,
         {Help(L"Unknown options"), Help(L"Unknown options")}},
        {"lone dash", With({L"h264", L"-"}), MFX_ERR_NONE, {Help(L"Unknown options")}},
        {"-b last",
         With({L"h264"}, {L"-i", L"in", L"-o", L"out", L"-w", L"64", L"-h", L"48", L"-b"}),
         MFX_ERR_NONE,
         {Line(L"error: option '-b' expects an argument\n")},
         [](const PipelineParams& p, const Parse&) {
             // The -b without a value left the bit rate unset, so the default for 64x48 is filled
             // in.
             EXPECT_EQ(p.bitRate, CalculateDefaultBitrate(MFX_CODEC_AVC, 4, 64, 48, 30.0));
         }},
        {"-w last",
         {L"h264", L"-i", L"in", L"-o", L"out", L"-w"},
         MFX_ERR_UNSUPPORTED,
         {Line(L"error: option '-w' expects an argument\n"), Help(L"-w, -h must be specified")}},
        {"-o last",
         With({L"h264"}, {L"-i", L"in", L"-w", L"64", L"-h", L"48", L"-o"}),
         MFX_ERR_NONE,
         {Line(L"error: option '-o' expects an argument\n"), Line(kNoOutputNotice)}},
        {"-x as the last argument",
         With({L"h264"}, {L"-i", L"in", L"-o", L"out", L"-w", L"64", L"-h", L"48", L"-x"}),
         MFX_ERR_NONE,
         {Line(L"error: option '-x' expects an argument\n")}},
        {"value starting with a dash",
         {L"h264", L"-i", L"-o", L"-w", L"64", L"-h", L"48"},
         MFX_ERR_NONE,
         {Line(kNoOutputNotice)},
         [](const PipelineParams& p, const Parse&) {
             // The word after -i is taken as its value even if it looks like an option. Here -o
             // becomes the input name, which leaves no output option, hence the notice.
             ASSERT_EQ(p.inputFiles.size(), 1u);
             EXPECT_EQ(p.inputFiles[0], L"-o");
         }},
    });
}

// Long options are matched as whole words with their case. One that lacks its value ends the parse
// with an error, unlike the short ones, and the message gives its position counted from the
// program name at 0: -path alone is number 1, and -lad after h264 is number 2.
TEST(ParseInputStringTest, LongOptionsNeedTheirValue) {
    // -dstw is argument 5 and the last one.
    RunCases({
        {"-dstw last",
         {L"-i", L"in", L"-o", L"out", L"-dstw"},
         MFX_ERR_UNSUPPORTED,
         {Help(L"Input argument number 5 \"-dstw\" require more parameters")}},
        {"-path last",
         {L"-path"},
         MFX_ERR_UNSUPPORTED,
         {Help(L"Input argument number 1 \"-path\" require more parameters")}},
        {"-lad last",
         With({L"h264", L"-lad"}, {}),
         MFX_ERR_UNSUPPORTED,
         {Help(L"Input argument number 2 \"-lad\" require more parameters")}},
        {"long options are case-sensitive",
         With({L"h264", L"-SW"}),
         MFX_ERR_NONE,
         {Help(L"Unknown options")},
         [](const PipelineParams& p, const Parse&) { EXPECT_TRUE(p.useHardwareLibrary); }},
        {"-dstwx is no option",
         With({L"h264", L"-dstwx"}),
         MFX_ERR_NONE,
         {Help(L"Unknown options")},
         [](const PipelineParams& p, const Parse&) { EXPECT_EQ(p.dstWidth, 640); }},
    });
}

// Sets many options together to show that each value lands in its own field. The numbers within
// the large first row are mostly different, so two swapped fields would be noticed.
TEST(ParseInputStringTest, EveryOptionReachesItsField) {
    // Where a default would hide a missing option, the row uses another value: -async 6 against
    // the default 4, -f 60 against 30, and an output size of 320x240 against the 640x480 of the
    // source.
    RunCases({
        {"first set",
         With({L"h264",
               L"-nv12",
               L"-tff",
               L"-bref",
               L"-idr_interval",
               L"3",
               L"-d3d11",
               L"-async",
               L"6",
               L"-CodecLevel",
               L"41",
               L"-CodecProfile",
               L"100",
               L"-GopOptFlag:strict",
               L"-InitialDelayInKB",
               L"10",
               L"-MaxKbps",
               L"2000",
               L"-BufferSizeInKB",
               L"50",
               L"-timeout",
               L"5",
               L"-membuf",
               L"7",
               L"-uncut",
               L"-gpucopy::off",
               L"-cqp",
               L"-qpi",
               L"20",
               L"-qpp",
               L"22",
               L"-qpb",
               L"24",
               L"-gpb:off",
               L"-qsv-ff",
               L"-num_slice",
               L"4",
               L"-n",
               L"100",
               L"-g",
               L"30",
               L"-r",
               L"3",
               L"-x",
               L"2",
               L"-b",
               L"1500",
               L"-u",
               L"speed",
               L"-dstw",
               L"320",
               L"-dsth",
               L"240",
               L"-f",
               L"60"}),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) {
             EXPECT_EQ(p.inputFourCC, MFX_FOURCC_NV12);
             EXPECT_EQ(p.encodeFourCC, MFX_FOURCC_NV12);
             EXPECT_EQ(p.picStruct, MFX_PICSTRUCT_FIELD_TFF);
             EXPECT_EQ(p.bRefType, MFX_B_REF_PYRAMID);
             EXPECT_EQ(p.idrInterval, 3);
             EXPECT_EQ(p.memoryType, MEMORY_D3D11);
             EXPECT_EQ(p.asyncDepth, 6);
             EXPECT_EQ(p.codecLevel, 41);
             EXPECT_EQ(p.codecProfile, 100);
             EXPECT_EQ(p.gopOptFlags, PipelineParams::kGopStrict);
             EXPECT_EQ(p.initialDelayInKB, 10);
             EXPECT_EQ(p.maxKbps, 2000);
             EXPECT_EQ(p.bufferSizeInKB, 50);
             EXPECT_EQ(p.timeoutSec, 5u);
             EXPECT_EQ(p.memBufFrames, 7);
             EXPECT_TRUE(p.noCut);
             EXPECT_EQ(p.gpuCopy, MFX_GPUCOPY_OFF);
             EXPECT_EQ(p.rateControlMethod, MFX_RATECONTROL_CQP);
             EXPECT_EQ(p.qpI, 20);
             EXPECT_EQ(p.qpP, 22);
             EXPECT_EQ(p.qpB, 24);
             EXPECT_EQ(p.gpbSwitch, MFX_CODINGOPTION_OFF);
             EXPECT_TRUE(p.lowPower);
             EXPECT_EQ(p.numSlices, 4);
             EXPECT_EQ(p.framesToProcess, 100u);
             EXPECT_EQ(p.gopPicSize, 30);
             EXPECT_EQ(p.gopRefDist, 3);
             EXPECT_EQ(p.numRefFrame, 2);
             // An explicit rate is kept even though -cqp selects constant quantizers; the default
             // calculation does not replace it.
             EXPECT_EQ(p.bitRate, 1500);
             EXPECT_EQ(p.targetUsage, MFX_TARGETUSAGE_BEST_SPEED);
             EXPECT_EQ(p.dstWidth, 320);
             EXPECT_EQ(p.dstHeight, 240);
             EXPECT_EQ(p.frameRate, 60.0);
         }},
        {"second set",
         With({L"h264", L"-rgb4", L"-bff", L"-nobref", L"-d3d", L"-gpucopy::on", L"-GopOptFlag:closed", L"-gpb:on",
               L"-vbr", L"-sw", L"-hw"}),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) {
             EXPECT_EQ(p.inputFourCC, MFX_FOURCC_RGB4);
             // -rgb4 moves the encoder's format along with the input's, whereas the YV12 default
             // is converted to NV12.
             EXPECT_EQ(p.encodeFourCC, MFX_FOURCC_RGB4);
             EXPECT_EQ(p.picStruct, MFX_PICSTRUCT_FIELD_BFF);
             EXPECT_EQ(p.bRefType, MFX_B_REF_OFF);
             EXPECT_EQ(p.memoryType, MEMORY_D3D9);
             EXPECT_EQ(p.gpuCopy, MFX_GPUCOPY_ON);
             EXPECT_EQ(p.gopOptFlags, PipelineParams::kGopClosed);
             EXPECT_EQ(p.gpbSwitch, MFX_CODINGOPTION_ON);
             EXPECT_EQ(p.rateControlMethod, MFX_RATECONTROL_VBR);
             // Both -sw and -hw are in the row and the later one decides. Hardware is the default
             // too, so it is the -sw row that shows the switch has an effect.
             EXPECT_TRUE(p.useHardwareLibrary);
         }},
        {"-sw",
         With({L"h264", L"-sw"}),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) { EXPECT_FALSE(p.useHardwareLibrary); }},
        {"-p010 with h265",
         With({L"h265", L"-p010"}),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) {
             EXPECT_EQ(p.inputFourCC, MFX_FOURCC_P010);
             EXPECT_EQ(p.encodeFourCC, MFX_FOURCC_P010);
         }},
        {"-ec::p010 with h265",
         With({L"h265", L"-ec::p010"}),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) {
             // -ec::p010 changes the encoder's format alone, so the input stays at its YV12
             // default; plain -p010 sets both.
             EXPECT_EQ(p.inputFourCC, MFX_FOURCC_YV12);
             EXPECT_EQ(p.encodeFourCC, MFX_FOURCC_P010);
         }},
        {"-ec::p010 with h264",
         With({L"h264", L"-ec::p010"}),
         MFX_ERR_UNSUPPORTED,
         {Help(L"P010 surfaces are supported only for HEVC encoder")}},
        {"-opencl",
         With({L"h264", L"-opencl"}),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) {
             // -opencl is a rotation request in itself: it sets the angle to 180 and replaces the
             // default plugin library, without any -angle.
             EXPECT_EQ(p.rotationAngle, 180);
             EXPECT_EQ(std::wstring(p.rotationPluginPath), L"sample_plugin_opencl.dll");
         }},
        {"-async 0 becomes 4",
         With({L"h264", L"-async", L"0"}),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) { EXPECT_EQ(p.asyncDepth, 4); }},
        {"-mss forces async 1",
         With({L"h264", L"-async", L"8", L"-mss", L"1500"}),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) {
             // The slice size limit overrides even an explicit -async 8.
             EXPECT_EQ(p.asyncDepth, 1);
             EXPECT_EQ(p.maxSliceSize, 1500);
         }},
        {"two outputs point into the arguments",
         With({L"h264", L"-o", L"second.bit"}),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse& parse) {
             // The extras come first: h264 is 1, -o is 2 and second.bit is 3, then -i, in.yuv and
             // -o take 4 to 6 and out.bit is 7. Outputs are kept in the order they are given.
             ASSERT_EQ(p.outputFiles.size(), 2u);
             EXPECT_EQ(p.outputFiles[0], parse.argv[3]);
             EXPECT_EQ(p.outputFiles[1], parse.argv[7]);
         }},
    });
}

// Covers the ranges and exclusions around look-ahead depth and slice size, first the depth limits
// in a small table of their own and then the combinations with other options.
TEST(ParseInputStringTest, LookAheadAndSliceSizeRules) {
    struct LadCase {
        const wchar_t* depth;
        bool withMss;
        bool ok;
    };
    // Both ends of the range are tested from inside and outside: 9 and 101 fail, 10 and 100 pass.
    // Depth 0 passes as well, and 1 passes only together with -mss. The 9 with -mss shows that the
    // exception is for 1 alone and does not lower the limit.
    for (LadCase c : {LadCase{L"0", false, true}, LadCase{L"1", false, false}, LadCase{L"1", true, true},
                      LadCase{L"9", false, false}, LadCase{L"9", true, false}, LadCase{L"10", false, true},
                      LadCase{L"100", false, true}, LadCase{L"100", true, true}, LadCase{L"101", false, false}}) {
        SCOPED_TRACE(testing::Message() << "-lad " << std::wstring(c.depth) << (c.withMss ? " -mss" : ""));
        Args args = With({L"h264", L"-lad", c.depth});
        // The slice size must come with the hardware library, so -hw is stated here. Appending
        // after the base leaves the position of -lad unchanged.
        if (c.withMss) args.insert(args.end(), {L"-mss", L"1000", L"-hw"});
        Parse parse(args);
        EXPECT_EQ(parse.status, c.ok ? MFX_ERR_NONE : MFX_ERR_UNSUPPORTED);
        // One message serves every refused depth, and an accepted one must print nothing at all.
        EXPECT_EQ(parse.printed, c.ok ? L"" : Expected({Help(kLadMessage)}));
        // Holds for the refused depths too: -lad selects the look-ahead method when it is read,
        // before its depth is judged.
        EXPECT_EQ(parse.params.rateControlMethod, MFX_RATECONTROL_LA);
    }
    // Every row breaks one rule, so the message tells which check fired. In the last one -vbr
    // replaces the look-ahead method, yet the depth of 9 is still refused: the range check does
    // not depend on the method in force.
    RunCases({
        {"-lad with -sw",
         With({L"h264", L"-lad", L"10", L"-sw"}),
         MFX_ERR_UNSUPPORTED,
         {Help(L"Look ahead BRC is supported only with -hw option!")}},
        {"-la with h265",
         With({L"h265", L"-la"}),
         MFX_ERR_UNSUPPORTED,
         {Help(L"Look ahead BRC is supported only with H.264 encoder!")}},
        {"-mss with -sw",
         With({L"h264", L"-mss", L"100", L"-sw"}),
         MFX_ERR_UNSUPPORTED,
         {Help(L"MaxSliceSize option is supported only with -hw option!")}},
        {"-mss with -num_slice",
         With({L"h264", L"-mss", L"100", L"-num_slice", L"2"}),
         MFX_ERR_UNSUPPORTED,
         {Help(L"-mss and -num_slice options are not compatible!")}},
        {"-mss with h265",
         With({L"h265", L"-mss", L"100"}),
         MFX_ERR_UNSUPPORTED,
         {Help(L"MaxSliceSize option is supported only with H.264 encoder!")}},
        {"depth checked whatever the method",
         With({L"h264", L"-lad", L"9", L"-vbr"}),
         MFX_ERR_UNSUPPORTED,
         {Help(kLadMessage)},
         [](const PipelineParams& p, const Parse&) { EXPECT_EQ(p.rateControlMethod, MFX_RATECONTROL_VBR); }},
    });
}

// -u knows its words by exact spelling, and jpeg excludes -u and -b while requiring -q.
TEST(ParseInputStringTest, TargetUsageAndJpegRules) {
    auto usage = [](mfxU16 expected) {
        // The expected value is captured by copy because the parameter is gone by the time
        // RunCases calls the returned lambda.
        return [expected](const PipelineParams& p, const Parse&) { EXPECT_EQ(p.targetUsage, expected); };
    };
    // "Quality" with a capital is not recognised and silently gives 4, the same as "fast" and the
    // default. For jpeg even "-u fast" is refused, although it gives the value a jpeg command line
    // ends up with anyway: what counts is that the option was present.
    RunCases({
        {"-u fast", With({L"h264", L"-u", L"fast"}), MFX_ERR_NONE, {}, usage(4)},
        {"-u quality", With({L"h264", L"-u", L"quality"}), MFX_ERR_NONE, {}, usage(1)},
        {"-u speed", With({L"h264", L"-u", L"speed"}), MFX_ERR_NONE, {}, usage(7)},
        {"-u Quality", With({L"h264", L"-u", L"Quality"}), MFX_ERR_NONE, {}, usage(4)},
        {"jpeg with -u",
         With({L"jpeg", L"-q", L"90", L"-u", L"speed"}),
         MFX_ERR_UNSUPPORTED,
         {Help(L"-u and -b options are supported only for H.264, MPEG2 and MVC encoders. For JPEG encoder use -q")}},
        {"jpeg with -u fast",
         With({L"jpeg", L"-q", L"90", L"-u", L"fast"}),
         MFX_ERR_UNSUPPORTED,
         {Help(L"-u and -b options are supported only for H.264, MPEG2 and MVC encoders. For JPEG encoder use -q")}},
        {"jpeg with -b",
         With({L"jpeg", L"-q", L"90", L"-b", L"1000"}),
         MFX_ERR_UNSUPPORTED,
         {Help(L"-u and -b options are supported only for H.264, MPEG2 and MVC encoders. For JPEG encoder use -q")}},
        {"jpeg without -q", With({L"jpeg"}), MFX_ERR_UNSUPPORTED, {Help(L"-q must be specified for JPEG encoder")}},
        {"-q with h264",
         With({L"h264", L"-q", L"50"}),
         MFX_ERR_UNSUPPORTED,
         {Help(L"-q option is supported only for JPEG encoder")}},
        {"jpeg takes yuy2",
         With({L"jpeg", L"-q", L"75", L"-yuy2"}),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) {
             EXPECT_EQ(p.inputFourCC, MFX_FOURCC_YUY2);
             // Usage and bit rate get their defaults for jpeg as well, even though neither can be
             // set there by option.
             EXPECT_EQ(p.targetUsage, MFX_TARGETUSAGE_BALANCED);
             EXPECT_EQ(p.bitRate, CalculateDefaultBitrate(kFourCCJpeg, 4, 640, 480, 30.0));
         }},
        {"h264 refuses yuy2",
         With({L"h264", L"-yuy2"}),
         MFX_ERR_UNSUPPORTED,
         {Help(L"-yuy2 option is supported only for JPEG encoder")}},
    });
}

// Rotation by 180 degrees excludes interlaced input, resizing, look-ahead and mvc.
TEST(ParseInputStringTest, RotationRules) {
    // A single message covers all these conflicts, so it does not tell which option was at fault.
    const wchar_t* message = L"Some of the command line options are not supported with rotation plugin!";
    // The mvc row adds a second input on purpose. With one, the check on the number of views would
    // have a reason of its own to refuse the command line, and the row would not test rotation.
    RunCases({
        {"-angle 180", With({L"h264", L"-angle", L"180"}), MFX_ERR_NONE, {}},
        {"with -tff", With({L"h264", L"-angle", L"180", L"-tff"}), MFX_ERR_UNSUPPORTED, {Help(message)}},
        {"with -dstw", With({L"h264", L"-angle", L"180", L"-dstw", L"320"}), MFX_ERR_UNSUPPORTED, {Help(message)}},
        {"with -la", With({L"h264", L"-angle", L"180", L"-la"}), MFX_ERR_UNSUPPORTED, {Help(message)}},
        {"with mvc", With({L"mvc", L"-angle", L"180", L"-i", L"second.yuv"}), MFX_ERR_UNSUPPORTED, {Help(message)}},
        {"-d3d does not stop it", With({L"h264", L"-opencl", L"-d3d"}), MFX_ERR_NONE, {}},
    });
}

// Region encoding that cannot be used is switched off with a notice and the parse still succeeds.
// Resizing and rotation both count as VPP processing.
TEST(ParseInputStringTest, RegionEncodeNotices) {
    // The codec check and the VPP check are independent: h264 with a new size prints both notices,
    // although the first has already declared the feature disabled. The last row fixes the order:
    // codec, VPP, then the missing output.
    RunCases({
        {"h264",
         With({L"h264", L"-re"}),
         MFX_ERR_NONE,
         {Line(kHevcOnlyNotice)},
         [](const PipelineParams& p, const Parse&) { EXPECT_FALSE(p.regionEncode); }},
        {"h265",
         With({L"h265", L"-re"}),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) { EXPECT_TRUE(p.regionEncode); }},
        {"h265 resized",
         With({L"h265", L"-re", L"-dstw", L"320"}),
         MFX_ERR_NONE,
         {Line(kVppNotice)},
         [](const PipelineParams& p, const Parse&) { EXPECT_FALSE(p.regionEncode); }},
        {"h265 rotated", With({L"h265", L"-re", L"-angle", L"180"}), MFX_ERR_NONE, {Line(kVppNotice)}},
        {"h264 resized",
         With({L"h264", L"-re", L"-dsth", L"240"}),
         MFX_ERR_NONE,
         {Line(kHevcOnlyNotice), Line(kVppNotice)}},
        {"h264 resized without output",
         {L"h264", L"-re", L"-i", L"in", L"-w", L"64", L"-h", L"48", L"-dstw", L"32"},
         MFX_ERR_NONE,
         {Line(kHevcOnlyNotice), Line(kVppNotice), Line(kNoOutputNotice)}},
    });
}

// The plugin path is stored as UTF-8 bytes, and its limit counts these bytes, not characters. 1023
// bytes fit and 1024 do not; 400 characters of three bytes each make 1200 and are refused, leaving
// the path empty. Code points beyond U+10FFFF can be tested only where wchar_t is wider than 16
// bits.
TEST(ParseInputStringTest, PluginRequests) {
    // The same identifier as the 32 hex digits passed to -p, two digits to a byte in reading
    // order: "2fca" gives 0x2f, 0xca.
    const mfxPluginUID hevc = {
        {0x2f, 0xca, 0x99, 0x74, 0x9f, 0xdb, 0x49, 0xae, 0xb1, 0x21, 0xa5, 0xb6, 0x3e, 0xf5, 0x68, 0xf7}};
    auto uidIs = [](const mfxPluginUID& uid, const mfxPluginUID& expected) {
        // The identifier is a plain byte array, so it is compared by content over its full size.
        return std::memcmp(uid.Data, expected.Data, sizeof(uid.Data)) == 0;
    };
    const mfxPluginUID zero{};
    // The checks may capture the locals by reference because RunCases calls them before it
    // returns.
    RunCases({
        {"-p",
         With({L"h265", L"-p", L"2fca99749fdb49aeb121a5b63ef568f7"}),
         MFX_ERR_NONE,
         {},
         [&](const PipelineParams& p, const Parse&) {
             EXPECT_TRUE(uidIs(p.plugin.uid, hevc));
             EXPECT_EQ(p.plugin.loadType, PluginParams::kLoadByUid);
         }},
        {"-p with 31 digits",
         With({L"h265", L"-p", L"2fca99749fdb49aeb121a5b63ef568f"}),
         MFX_ERR_NONE,
         {Help(L"Unknown options")},
         [&](const PipelineParams& p, const Parse&) {
             // 31 digits do not make 16 bytes. The option is then reported as unknown and the
             // parse goes on with no plugin requested, so a mistyped identifier does not show in
             // the status.
             EXPECT_TRUE(uidIs(p.plugin.uid, zero));
             EXPECT_EQ(p.plugin.loadType, 0u);
         }},
        {"-path before -p",
         With({L"h265", L"-path", L"/opt/plugins/libhevce.so", L"-p", L"2fca99749fdb49aeb121a5b63ef568f7"}),
         MFX_ERR_NONE,
         {},
         [&](const PipelineParams& p, const Parse&) {
             // A path takes precedence over an identifier in either order. A -p that comes later
             // must not turn the load type back, which is what this row tests.
             EXPECT_EQ(p.plugin.loadType, PluginParams::kLoadByPath);
             EXPECT_STREQ(p.plugin.path, "/opt/plugins/libhevce.so");
             // The identifier is stored all the same, next to the path.
             EXPECT_TRUE(uidIs(p.plugin.uid, hevc));
         }},
        {"-path after -p",
         With({L"h265", L"-p", L"2fca99749fdb49aeb121a5b63ef568f7", L"-path", L"lib.so"}),
         MFX_ERR_NONE,
         {},
         [&](const PipelineParams& p, const Parse&) { EXPECT_EQ(p.plugin.loadType, PluginParams::kLoadByPath); }},
        // Characters above 255 keep their whole value: the path names the same file.
        {"-path beyond Latin-1",
         With({L"h265", L"-path", L"/opt/plug\u0100ins/\u4e2d\u6587.so"}),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) {
             // U+0100 becomes the two bytes c4 80, and the two characters of the file name become
             // three bytes each.
             EXPECT_STREQ(p.plugin.path, "/opt/plug\xc4\x80ins/\xe4\xb8\xad\xe6\x96\x87.so");
         }},
        {"-path of 1023 bytes",
         With({L"h265", L"-path", std::wstring(1023, L'a')}),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) { EXPECT_EQ(std::strlen(p.plugin.path), 1023u); }},
        {"-path of 1024 bytes",
         With({L"h265", L"-path", std::wstring(1024, L'a')}),
         MFX_ERR_UNSUPPORTED,
         {Help(L"Plugin path is too long")}},
        {"-path whose UTF-8 form is too long",
         With({L"h265", L"-path", std::wstring(400, L'\u4e2d')}),
         MFX_ERR_UNSUPPORTED,
         {Help(L"Plugin path is too long")},
         [](const PipelineParams& p, const Parse&) { EXPECT_STREQ(p.plugin.path, ""); }},
        {"-path with a lone surrogate",
         With({L"h265", L"-path", std::wstring(L"plug") + wchar_t(0xD800)}),
         MFX_ERR_UNSUPPORTED,
         {Help(L"Plugin path is invalid")}},
        // A byte of the command line that is no UTF-8 comes as U+DC80..U+DCFF and goes
        // back into the path as that byte.
        {"-path with bytes that are not UTF-8",
         With({L"h265", L"-path", std::wstring(L"plug") + wchar_t(0xDCFF) + wchar_t(0xDC80) + L".so"}),
         MFX_ERR_NONE,
         {},
         [](const PipelineParams& p, const Parse&) { EXPECT_STREQ(p.plugin.path, "plug\xff\x80.so"); }},
        {"-path with a value beyond U+10FFFF",
         With({L"h265", L"-path", std::wstring(L"plug") + wchar_t(0x110000)}),
         MFX_ERR_UNSUPPORTED,
         {Help(L"Plugin path is invalid")}},
    });
}

// Running without an output file is allowed, so the notice comes with a successful status.
TEST(ParseInputStringTest, MissingOutputNotice) {
    RunCases({{"no -o", {L"h264", L"-i", L"in", L"-w", L"64", L"-h", L"48"}, MFX_ERR_NONE, {Line(kNoOutputNotice)}}});
}

TEST(ParseInputStringTest, OnlyTheCountsLowEightBitsAreSeen) {
    // A count of 256 arrives as 0: no argument is looked at.
    Parse wrapped(With({L"h264"}), 256 & 0xFF);
    // With a count of 0 the codec and every other word go unseen, and the missing source file is
    // the first thing reported.
    EXPECT_EQ(wrapped.status, MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(wrapped.printed, Expected({Help(L"Source file name not found")}));
    // A count short of the vector stops there.
    Parse shortened({L"h264", L"-i", L"in", L"-w", L"64", L"-h", L"48", L"-w", L"oops"}, 8);
    EXPECT_EQ(shortened.status, MFX_ERR_NONE);
    // Count 8 covers indexes 0 to 7, enc up to the 48 of -h. The second -w at index 8 is outside;
    // had it been read, "oops" would have failed as an invalid width.
    EXPECT_EQ(shortened.params.srcWidth, 64);
}

// Calls the parser directly, because Parse always supplies a record and an array of real strings.
// These failures go to the error text stream and not to the console, so both are watched.
TEST(ParseInputStringTest, NullRecordOrArgumentWritesTheErrorTextOnly) {
    // The stream is shared by the whole program and is compared as a whole, so it is emptied
    // before each call.
    ErrorTextStream::Empty();
    // Stays open across all the calls below; its text is checked once at the end.
    ConsoleCapture console;
    // Writable arrays, since the argument vector is made of non-const pointers and cannot hold
    // string literals.
    wchar_t program[] = L"enc";
    wchar_t codec[] = L"h264";
    // The count of 3 passed with this vector includes index 2, which is null. The fourth entry is
    // the usual terminator and lies outside the count.
    wchar_t* argv[] = {program, codec, nullptr, nullptr};
    // Both the record and the argument at index 2 are null here, and the text below names the
    // record, so the record is checked first.
    EXPECT_EQ(ParseInputString(argv, 3, nullptr), MFX_ERR_NULL_PTR);
    EXPECT_EQ(ErrorTextStream::Text(),
              L"\n[ERROR], sts=MFX_ERR_NULL_PTR(-2), ParseInputString, pParams pointer is NULL\n");

    ErrorTextStream::Empty();
    PipelineParams params;
    // The same vector with a valid record: now the null at index 2 is what gets reported, after
    // the codec word in front of it.
    EXPECT_EQ(ParseInputString(argv, 3, &params), MFX_ERR_NULL_PTR);
    EXPECT_EQ(ErrorTextStream::Text(),
              L"\n[ERROR], sts=MFX_ERR_NULL_PTR(-2), ParseInputString, strInput[i] pointer is NULL\n");

    // A value that is NULL is an argument like any other.
    ErrorTextStream::Empty();
    wchar_t width[] = L"-w";
    // The null sits where the value of -w belongs. It gives the same error as a null in the place
    // of an option, not the message about an option that lacks its argument.
    wchar_t* valueMissing[] = {program, width, nullptr};
    PipelineParams second;
    EXPECT_EQ(ParseInputString(valueMissing, 3, &second), MFX_ERR_NULL_PTR);
    EXPECT_EQ(ErrorTextStream::Text(),
              L"\n[ERROR], sts=MFX_ERR_NULL_PTR(-2), ParseInputString, strInput[i] pointer is NULL\n");
    // No argument vector at all.
    ErrorTextStream::Empty();
    PipelineParams third;
    // The vector itself is null while the count claims three entries, so it must be checked before
    // any entry is read.
    EXPECT_EQ(ParseInputString(nullptr, 3, &third), MFX_ERR_NULL_PTR);
    EXPECT_EQ(ErrorTextStream::Text(),
              L"\n[ERROR], sts=MFX_ERR_NULL_PTR(-2), ParseInputString, strInput pointer is NULL\n");
    // None of the four calls may have printed the help or any other line.
    EXPECT_EQ(console.text, L"");
    // Leaves the shared stream empty for whichever test runs next.
    ErrorTextStream::Empty();
}
