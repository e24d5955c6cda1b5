// Collects the texts the library hands to an ErrorCallback.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

class ReportLog {
public:
    // Usable as a TovimarInterface::ErrorCallback.
    static void Callback(const wchar_t* text);
    static std::vector<std::wstring> Take();  // returns and clears what was collected
    static size_t Count();
    static void Clear();
};

// Narrow (UTF-8) form of a wide text, for readable assertion output.
std::string Narrow(const std::wstring& text);

}  // namespace testsupport
