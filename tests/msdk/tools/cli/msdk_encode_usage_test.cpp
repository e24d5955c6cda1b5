// The stand-alone encoder's help text, read back from the console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msdk/tools/cli/EncodeUsage.h"
#include "platform/Console.h"

namespace {

// Checks the encoder's help text line by line. A ConsoleCapture directs console output into a
// string, PrintUsage fills it, and Lines cuts it up for the checks. Between them the tests fix the
// number of lines, the wording of selected ones, the order of the options and the place of an
// error message. The capture must exist before PrintUsage is called.
std::vector<std::wstring> Lines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    size_t start = 0;
    // Each pass takes the text up to the next line feed and leaves that character out, so
    // "a\n\nb\n" gives "a", "" and "b". Text after the last line feed is not returned.
    for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // After the loop, start is one past the last line feed. It equals the size only if nothing
    // follows, so a tail that was left out is reported here. Empty text passes with no lines.
    EXPECT_EQ(start, text.size()) << "the text ends with a line end";
    return lines;
}

// Hands the console the address of its own member, so the object must stay where it is while
// capturing. The destructor takes the pointer back before the string goes away.
class ConsoleCapture {
public:
    ConsoleCapture() { platform::SetConsoleCapture(&text); }
    ~ConsoleCapture() { platform::SetConsoleCapture(nullptr); }
    std::wstring text;
};

}  // namespace

TEST(PrintUsageTest, HelpWithoutErrorHasTheVersionAnd71Lines) {
    ConsoleCapture console;
    PrintUsage(L"encoder", nullptr);
    std::vector<std::wstring> lines = Lines(console.text);
    // Two lines, the version and a blank one, come before the 71 of the help itself. The check is
    // fatal because fixed indexes are read below.
    ASSERT_EQ(lines.size(), 2u + 71u);
    EXPECT_EQ(lines[0], L"Encoding Sample Version 1.0.0.0");
    EXPECT_EQ(lines[1], L"");
    EXPECT_EQ(lines[2],
              L"Usage: encoder <msdk-codecid> [<options>] -i InputYUVFile -o OutputEncodedFile -w width -h height");
    EXPECT_EQ(lines[3], L"");
    EXPECT_EQ(lines[4], L"Supported codecs, <msdk-codecid>:");
    EXPECT_EQ(lines[7], L"   If codecid is jpeg, -q option is mandatory.)");
    EXPECT_EQ(lines[8], L"Options: ");
    EXPECT_EQ(lines.back(), L"");
    for (const std::wstring& line : lines)
        EXPECT_EQ(line.find(L"ERROR"), std::wstring::npos) << std::string(line.begin(), line.end());
}

TEST(PrintUsageTest, ExactLinesAndTheOrderOfTheOptions) {
    ConsoleCapture console;
    // The program name holds backslashes and a non-ASCII letter, and must come out unchanged in
    // both the usage and the example line.
    PrintUsage(L"C:\\tools\\enc\u00e9.exe", nullptr);
    std::vector<std::wstring> lines = Lines(console.text);
    // Compares whole lines, trailing spaces included, and gives the first match or -1.
    auto indexOf = [&lines](const std::wstring& line) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == line) return static_cast<int>(i);
        return -1;
    };
    const std::wstring exact[] = {
        L"Usage: C:\\tools\\enc\u00e9.exe <msdk-codecid> [<options>] -i InputYUVFile -o OutputEncodedFile -w width "
        L"-h height",
        L"Options: ",
        L"   [-q quality] - mandatory quality parameter for JPEG encoder. In range [1,100]. 100 is the best quality. ",
        L"   [-async]                 - depth of asynchronous pipeline. default value is 4. must be between 1 and 20.",
        L"   [-re]                    - enable region encode mode. Works only with h265 encoder",
        L"Example: C:\\tools\\enc\u00e9.exe h265 -i InputYUVFile -o OutputEncodedFile -w width -h height -hw -p "
        L"2fca99749fdb49aeb121a5b63ef568f7",
        L"User module options: ",
        L"   [-angle 180] - enables 180 degrees picture rotation before encoding, CPU implementation by default. "
        L"Rotation requires NV12 input. Options -tff|bff, -dstw, -dsth, -d3d are not effective together with this "
        L"one, -nv12 is required.",
    };
    // Starting at -1 makes a missing line fail even in first place, since indexOf then returns -1,
    // which is not greater.
    int previous = -1;
    for (const std::wstring& line : exact) {
        int at = indexOf(line);
        EXPECT_GT(at, previous) << std::string(line.begin(), line.end());
        previous = at;
    }
    EXPECT_EQ(indexOf(L"   If codecid is jpeg, -q option is mandatory.)"), 7);

    // Each option's first line starts with "   [" and the option, in this order.
    const wchar_t* order[] = {
        L"-nv12|yuy2|p010|rgb4", L"-ec::p010", L"-tff|bff", L"-bref", L"-nobref", L"-idr_interval", L"-f", L"-n",
        L"-b", L"-u", L"-q", L"-r", L"-g", L"-x", L"-la", L"-lad", L"-dstw", L"-dsth", L"-hw", L"-sw", L"-p",
        L"-path", L"-async", L"-gpucopy::<on,off>", L"-vbr", L"-cqp", L"-qpi", L"-qpp", L"-qpb", L"-qsv-ff",
        L"-gpb:<on,off>", L"-num_slice", L"-mss", L"-re", L"-CodecProfile", L"-CodecLevel", L"-GopOptFlag:closed",
        L"-GopOptFlag:strict", L"-InitialDelayInKB", L"-BufferSizeInKB", L"-MaxKbps", L"-timeout", L"-membuf",
        L"-uncut", L"-d3d", L"-d3d11", L"-viewoutput", L"-angle", L"-opencl"};
    // The character after the name must be "]" or a space, so that "-q" does not stop at "-qpi"
    // nor "-d3d" at "-d3d11". When the prefix matches, the index is at most the line's length,
    // where a string yields a null character.
    auto optionLine = [&lines](const std::wstring& option) {
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::wstring head = L"   [" + option;
            if (lines[i].compare(0, head.size(), head) == 0 &&
                (lines[i][head.size()] == L']' || lines[i][head.size()] == L' '))
                return static_cast<int>(i);
        }
        return -1;
    };
    previous = indexOf(L"Options: ");
    for (const wchar_t* option : order) {
        int at = optionLine(option);
        EXPECT_GT(at, previous) << std::string(option, option + std::wcslen(option));
        previous = at;
    }
    // The list of options is split by the example: "-uncut" stands before it, "-angle" under the
    // later user module heading. A missing option is already caught by the loop above.
    EXPECT_LT(optionLine(L"-uncut"), indexOf(L"Example: C:\\tools\\enc\u00e9.exe h265 -i InputYUVFile -o "
                                               L"OutputEncodedFile -w width -h height -hw -p "
                                               L"2fca99749fdb49aeb121a5b63ef568f7"));
    EXPECT_GT(optionLine(L"-angle"), indexOf(L"User module options: "));
}

TEST(PrintUsageTest, ErrorLineComesBetweenTheVersionAndTheUsage) {
    ConsoleCapture console;
    PrintUsage(L"enc", L"Input argument number %d \"%ls\" require more parameters", 5, L"-dstw");
    std::vector<std::wstring> lines = Lines(console.text);
    // An error adds two lines, the message and a blank one, so the 71 lines of help begin at index
    // 4 instead of 2.
    ASSERT_EQ(lines.size(), 4u + 71u);
    EXPECT_EQ(lines[0], L"Encoding Sample Version 1.0.0.0");
    EXPECT_EQ(lines[1], L"");
    EXPECT_EQ(lines[2], L"ERROR: Input argument number 5 \"-dstw\" require more parameters");
    EXPECT_EQ(lines[3], L"");
    // "Usage: " is 7 characters and "enc " 4, hence 11.
    EXPECT_EQ(lines[4].compare(0, 11, L"Usage: enc "), 0);
}
