/*
 * Turns Media SDK status codes into names and failure lines, and connector names into numbers.
 * Both overloads of the line writer end in AppendLine, which gets the name from MfxStatusName,
 * builds the whole line locally and hands it to ErrorTextStream. The tables are constant, so the
 * only shared state touched is that stream.
 */
#include "msdk/common/MsdkStatus.h"

#include <cwchar>
#include <iterator>

#include "msdk/common/ErrorTextStream.h"

namespace {

struct StatusName {
    int32_t value;
    const wchar_t* name;
};

// The library's own table. Values it does not list (such as 12, which later
// dispatcher headers name) are "[Unknown status]".
constexpr StatusName kStatusNames[] = {
    {-10000, L"MFX_ERR_MORE_DATA_SUBMIT_TASK"},
    {-22, L"MFX_ERR_REALLOC_SURFACE"},
    {-21, L"MFX_ERR_GPU_HANG"},
    {-20, L"MFX_ERR_INVALID_AUDIO_PARAM"},
    {-19, L"MFX_ERR_INCOMPATIBLE_AUDIO_PARAM"},
    {-18, L"MFX_ERR_MORE_BITSTREAM"},
    {-17, L"MFX_ERR_DEVICE_FAILED"},
    {-16, L"MFX_ERR_UNDEFINED_BEHAVIOR"},
    {-15, L"MFX_ERR_INVALID_VIDEO_PARAM"},
    {-14, L"MFX_ERR_INCOMPATIBLE_VIDEO_PARAM"},
    {-13, L"MFX_ERR_DEVICE_LOST"},
    {-12, L"MFX_ERR_ABORTED"},
    {-11, L"MFX_ERR_MORE_SURFACE"},
    {-10, L"MFX_ERR_MORE_DATA"},
    {-9, L"MFX_ERR_NOT_FOUND"},
    {-8, L"MFX_ERR_NOT_INITIALIZED"},
    {-7, L"MFX_ERR_LOCK_MEMORY"},
    {-6, L"MFX_ERR_INVALID_HANDLE"},
    {-5, L"MFX_ERR_NOT_ENOUGH_BUFFER"},
    {-4, L"MFX_ERR_MEMORY_ALLOC"},
    {-3, L"MFX_ERR_UNSUPPORTED"},
    {-2, L"MFX_ERR_NULL_PTR"},
    {-1, L"MFX_ERR_UNKNOWN"},
    {0, L"MFX_ERR_NONE"},
    {1, L"MFX_WRN_IN_EXECUTION"},
    {2, L"MFX_WRN_DEVICE_BUSY"},
    {3, L"MFX_WRN_VIDEO_PARAM_CHANGED"},
    {4, L"MFX_WRN_PARTIAL_ACCELERATION"},
    {5, L"MFX_WRN_INCOMPATIBLE_VIDEO_PARAM"},
    {6, L"MFX_WRN_VALUE_NOT_CHANGED"},
    {7, L"MFX_WRN_OUT_OF_RANGE"},
    {8, L"MFX_TASK_WORKING"},
    {9, L"MFX_TASK_BUSY"},
    {10, L"MFX_WRN_FILTER_SKIPPED"},
    {11, L"MFX_WRN_INCOMPATIBLE_AUDIO_PARAM"},
};

// The position of a name is the number DisplayConnectorFromStr returns, so entries must keep their
// order. VGA is 1, HDMIA is 10 and DisplayPort, the last, is 14, which leaves 15 free for names
// not found.
constexpr const wchar_t* kDisplayConnectors[] = {
    L"Unknown", L"VGA",  L"DVII", L"DVID",  L"DVIA",  L"Composite", L"SVIDEO",      L"LVDS",
    L"Component", L"9PinDIN", L"HDMIA", L"HDMIB", L"eDP", L"TV", L"DisplayPort",
};
constexpr int32_t kOtherDisplayConnector = 15;

void AppendLine(mfxStatus sts, std::string_view function, std::wstring_view message) {
    // The line is completed before the single Append because the stream's lock covers one call
    // only; piecewise appends could mix with a line from another thread. Status -2 gives
    // "sts=MFX_ERR_NULL_PTR(-2), ".
    std::wstring line;
    line.reserve(64 + function.size() + message.size());
    line += L"\n[ERROR], sts=";
    line += MfxStatusName(sts);
    line += L"(";
    line += std::to_wstring(static_cast<int32_t>(sts));
    line += L"), ";
    // Going through unsigned char keeps a byte above 127 in the range 128 to 255; where char is
    // signed, a direct cast would extend the sign.
    for (char c : function) line += static_cast<wchar_t>(static_cast<unsigned char>(c));
    line += L", ";
    line += message;
    line += L"\n";
    ErrorTextStream::Append(line);
}

}  // namespace

std::wstring MfxStatusName(mfxStatus sts) {
    for (const StatusName& entry : kStatusNames)
        if (entry.value == static_cast<int32_t>(sts)) return entry.name;
    return L"[Unknown status]";
}

void MSDK_APPEND_ERROR_LINE(mfxStatus sts, std::string_view function, std::string_view message) {
    std::wstring wide;
    wide.reserve(message.size());
    for (char c : message) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    AppendLine(sts, function, wide);
}

void MSDK_APPEND_ERROR_LINE(mfxStatus sts, std::string_view function, std::wstring_view message) {
    AppendLine(sts, function, message);
}

int32_t DisplayConnectorFromStr(const wchar_t* name) {
    // wcscmp needs a valid string, so null is answered first, with the number of an unmatched
    // name.
    if (name == nullptr) return kOtherDisplayConnector;
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(kDisplayConnectors)); ++i)
        if (std::wcscmp(name, kDisplayConnectors[i]) == 0) return i;
    return kOtherDisplayConnector;
}
