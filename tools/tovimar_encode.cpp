// tovimar_encode: the stand-alone Media SDK encoder. Reads raw frames from files,
// encodes them through the Media SDK runtime the dispatcher finds, and writes the
// elementary stream to files; `tovimar_encode` alone prints the options.
#include <clocale>
#include <string>
#include <vector>

#include "msdk/tools/cli/EncodeDriver.h"
#include "platform/Utf8.h"

int main(int argc, char* argv[]) {
    std::setlocale(LC_ALL, "");
    // Numbers on the command line and on the console keep the point as their decimal
    // separator whatever the environment's language ("-f 29.97").
    std::setlocale(LC_NUMERIC, "C");

    // Every argument as wide text, alive for the whole run: the output names point
    // into it. Bytes that are not UTF-8 are carried as escapes, so that file names
    // reach the file system as they were given.
    std::vector<std::wstring> arguments;
    arguments.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) arguments.push_back(platform::FileNameToWide(argv[i]));
    std::vector<wchar_t*> vector;
    vector.reserve(arguments.size() + 1);
    for (std::wstring& argument : arguments) vector.push_back(argument.data());
    vector.push_back(nullptr);
    return wmain(argc, vector.data());
}
