/*
 * Turns command-line words into numbers, bounded texts and codec FourCCs, reporting the outcome as
 * a status and not by exceptions. The numeric overloads share one template that reads into a wide
 * type and then narrows, so they differ only in reader and target width. Codec names and the test
 * for a known codec use the same table, so a new row extends both, while the encodable set is a
 * separate switch.
 */
#include "msdk/tools/cli/OptionReaders.h"

#include <cerrno>
#include <cstdint>
#include <cwchar>

namespace {

// wcstol of a platform whose long has 32 bits: saturates at the 32-bit limits.
bool ReadInt32(const wchar_t* text, int32_t& value) {
    wchar_t* end = nullptr;
    // Where long has 64 bits, wcstol would not stop at the 32-bit limits, hence the wide read and
    // the clamp: "4294967295" gives 2147483647. Text beyond 64 bits saturates in wcstoll first and
    // is then clamped as well.
    long long wide = std::wcstoll(text, &end, 10);
    if (wide > INT32_MAX) wide = INT32_MAX;
    if (wide < INT32_MIN) wide = INT32_MIN;
    value = static_cast<int32_t>(wide);
    return *end == L'\0';
}

bool ReadDouble(const wchar_t* text, double& value) {
    wchar_t* end = nullptr;
    value = std::wcstod(text, &end);
    return *end == L'\0';
}

// Reads the text as a `Wide` value and stores it cut to the width of `out`, whether
// the whole text was read or not.
template <class Wide, class Out>
mfxStatus ReadAndStore(const wchar_t* text, Out& out, bool (*read)(const wchar_t*, Wide&)) {
    if (text == nullptr) return MFX_ERR_UNKNOWN;
    Wide value = 0;
    bool whole = read(text, value);
    // Narrowing drops the high bits without an error: "300" read into an mfxU8 stores 44 and
    // succeeds, and "-1" into an mfxU32 stores 0xFFFFFFFF. "12x" stores 12 but returns the
    // failure.
    out = static_cast<Out>(value);
    return whole ? MFX_ERR_NONE : MFX_ERR_UNKNOWN;
}

struct CodecName {
    const wchar_t* name;
    mfxU32 fourcc;
};

constexpr CodecName kCodecNames[] = {
    {L"mpeg2", kFourCCMpeg2}, {L"h264", kFourCCAvc}, {L"h265", kFourCCHevc},
    {L"vc1", kFourCCVc1},     {L"mvc", kFourCCMvc},  {L"jpeg", kFourCCJpeg},
    {L"vp8", kFourCCVp8},     {L"vp9", kFourCCVp9},  {L"capture", kFourCCCapture},
};

}  // namespace

mfxStatus StrToNumber(const wchar_t* text, mfxU8& out) { return ReadAndStore(text, out, ReadInt32); }
mfxStatus StrToNumber(const wchar_t* text, mfxU16& out) { return ReadAndStore(text, out, ReadInt32); }
mfxStatus StrToNumber(const wchar_t* text, mfxU32& out) { return ReadAndStore(text, out, ReadInt32); }
mfxStatus StrToNumber(const wchar_t* text, mfxF32& out) { return ReadAndStore(text, out, ReadDouble); }
mfxStatus StrToNumber(const wchar_t* text, mfxF64& out) { return ReadAndStore(text, out, ReadDouble); }

mfxStatus StrToNumber(const wchar_t* text, mfxU32& out, StoreOnlyWhenWhole) {
    if (text == nullptr) return MFX_ERR_UNKNOWN;
    int32_t value = 0;
    // Returning before the store keeps the caller's earlier value: "12x" leaves `out` as it was.
    if (!ReadInt32(text, value)) return MFX_ERR_UNKNOWN;
    out = static_cast<mfxU32>(value);
    return MFX_ERR_NONE;
}

mfxStatus StrToNumber(const wchar_t* text, wchar_t (&out)[kOptionTextLength]) {
    out[0] = L'\0';
    if (text == nullptr) return MFX_ERR_UNKNOWN;
    size_t length = std::wcslen(text);
    // The terminator needs a place too, so 1023 characters are the longest text taken.
    if (length >= kOptionTextLength) return MFX_ERR_UNKNOWN;
    std::wmemcpy(out, text, length + 1);
    return MFX_ERR_NONE;
}

mfxStatus StrToCodecFourCC(const wchar_t* name, mfxU32& out) {
    out = 0;
    if (name == nullptr) return MFX_ERR_NULL_PTR;
    for (const CodecName& row : kCodecNames) {
        if (std::wcscmp(name, row.name) == 0) {
            out = row.fourcc;
            return MFX_ERR_NONE;
        }
    }
    return MFX_ERR_UNSUPPORTED;
}

bool IsKnownCodecFourCC(mfxU32 fourcc) {
    for (const CodecName& row : kCodecNames)
        if (row.fourcc == fourcc) return true;
    return false;
}

bool IsEncodableCodecFourCC(mfxU32 fourcc) {
    switch (fourcc) {
    case kFourCCHevc:
    case kFourCCJpeg:
    case kFourCCMpeg2:
    case kFourCCVp8:
    case kFourCCAvc:
    case kFourCCMvc: return true;
    default: return false;
    }
}

bool IsCodecExceptMvcJpeg(mfxU32 fourcc) {
    // The table test comes first so that 0, which StrToCodecFourCC leaves after a failed lookup,
    // gives false.
    return IsKnownCodecFourCC(fourcc) && fourcc != kFourCCMvc && fourcc != kFourCCJpeg;
}
