/*
 * Converts between the plain values of a caller (frames per second, names, sizes, paths) and the
 * fields of Media SDK structures. Almost all functions are stateless and can be called in any
 * order; what they share is the saturating conversion and the FourCC comparison at the top.
 * Results come back by value or through the caller's pointers, and bad input gives a status, a
 * zero or a fallback value instead of an exception. The clock functions belong together, because a
 * tick count has a meaning only when divided by the frequency given here.
 */
#include "msdk/qsv/ParamUtils.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <limits>


#include "msdk/common/MsdkStatus.h"
#include "msdk/qsv/BitrateCurve.h"
#include "platform/WideFormat.h"

namespace {

// Truncating conversion that saturates instead of being undefined for values out of
// range (a negative or NaN value gives 0).
mfxU32 TruncateToU32(double value) {
    // Written as a negated comparison so that NaN, for which every ordering test is false, also
    // leaves here; converting it to an integer would be undefined.
    if (!(value > 0.0)) return 0;
    if (value >= 4294967295.0) return std::numeric_limits<mfxU32>::max();
    return static_cast<mfxU32>(value);
}

// The array reference of five admits just four-character literals with their terminator. The first
// character is the lowest byte of the code.
bool IsFourCC(mfxU32 value, const char (&text)[5]) {
    return value == static_cast<mfxU32>(MFX_MAKEFOURCC(text[0], text[1], text[2], text[3]));
}

}  // namespace

// Tries three forms in turn: a whole rate, an NTSC rate over 1001, then ten-thousandths. The order
// matters, since the last form would accept the other rates too and lose their exact fractions.
mfxStatus ConvertFrameRate(double frameRate, mfxU32* pnFrameRateExtN, mfxU32* pnFrameRateExtD) {
    MSDK_RETURN_ON_NULL("ConvertFrameRate", pnFrameRateExtN, "pnFrameRateExtN", MFX_ERR_NULL_PTR);
    MSDK_RETURN_ON_NULL("ConvertFrameRate", pnFrameRateExtD, "pnFrameRateExtD", MFX_ERR_NULL_PTR);

    // Adding 0.5 before truncation rounds to the nearest whole number, so 29.97 becomes 30 here
    // and then misses the 0.0001 tolerance.
    const mfxU32 whole = TruncateToU32(frameRate + 0.5);
    if (std::fabs(static_cast<double>(whole) - frameRate) < 0.0001) {
        *pnFrameRateExtN = whole;
        *pnFrameRateExtD = 1;
        return MFX_ERR_NONE;
    }
    // The inner truncation finds the nominal whole rate, the outer factor makes it a multiple of
    // 1000. For 23.98, 24.00398 + 0.5 truncates to 24 and gives 24000.
    const mfxU32 ntsc = TruncateToU32(TruncateToU32(frameRate * 1.001 + 0.5) * 1000.0);
    // Both sides are in units of 1/1001 frame per second, so the tolerance of 10 is about 0.01
    // fps. 23.98 gives 24003.98 against 24000 and is accepted as 24000/1001; 12.5 gives 12512.5
    // against 13000 and falls through to 125000/10000.
    if (std::fabs(static_cast<double>(ntsc) - frameRate * 1001.0) < 10.0) {
        *pnFrameRateExtN = ntsc;
        *pnFrameRateExtD = 1001;
        return MFX_ERR_NONE;
    }
    *pnFrameRateExtN = TruncateToU32(frameRate * 10000.0 + 0.5);
    *pnFrameRateExtD = 10000;
    return MFX_ERR_NONE;
}

double CalculateFrameRate(mfxU32 nFrameRateExtN, mfxU32 nFrameRateExtD) {
    if (nFrameRateExtN == 0 || nFrameRateExtD == 0) return 0.0;
    return static_cast<double>(nFrameRateExtN) / static_cast<double>(nFrameRateExtD);
}

// The curve's x axis is the picture area normalised to 30 frames per second, its y axis kbit/s at
// best quality. AVC has its own points; every other codec id shares the second curve.
mfxU16 CalculateDefaultBitrate(mfxU32 codecId, mfxU32 targetUsage, mfxU32 width, mfxU32 height,
                               double frameRate) {
    BitrateCurve curve;
    if (codecId == MFX_CODEC_AVC) {
        curve.AddPoint(0, 0);
        curve.AddPoint(25344, 225);
        curve.AddPoint(101376, 1000);
        curve.AddPoint(414720, 4000);
        curve.AddPoint(2058240, 5000);
    } else {
        curve.AddPoint(0, 0);
        curve.AddPoint(414720, 12000);
    }

    const mfxU32 area = width * height;  // a 32-bit product
    // Doubling the frame rate counts like doubling the area: 352x288 at 60 fps is looked up at
    // 202752 instead of 101376.
    const double x = static_cast<double>(area) * frameRate / 30.0;
    // Catches a zero size as well as a zero, negative or NaN frame rate before the curve is asked.
    if (!(x > 0.0)) return 0;

    double y = curve.At(x);
    // Best quality keeps the curve's value, best speed halves it and every other usage, unknown
    // ones included, takes three quarters. A curve value of 4000 becomes 4000, 2000 or 3000.
    if (targetUsage == MFX_TARGETUSAGE_BEST_SPEED)
        y *= 0.5;
    else if (targetUsage != MFX_TARGETUSAGE_BEST_QUALITY)
        y *= 0.75;

    // A rate beyond 16 bits would wrap to a fraction of itself: it is clamped.
    const mfxU32 kbps = TruncateToU32(y);
    return kbps > 65535 ? mfxU16{65535} : static_cast<mfxU16>(kbps);
}

mfxU16 StrToTargetUsage(const wchar_t* text) {
    if (text != nullptr) {
        if (std::wcscmp(text, L"quality") == 0) return MFX_TARGETUSAGE_BEST_QUALITY;
        if (std::wcscmp(text, L"speed") == 0) return MFX_TARGETUSAGE_BEST_SPEED;
    }
    return MFX_TARGETUSAGE_BALANCED;
}

const wchar_t* TargetUsageToStr(mfxU16 targetUsage) {
    switch (targetUsage) {
    case MFX_TARGETUSAGE_UNKNOWN: return L"unknown";
    case MFX_TARGETUSAGE_BEST_QUALITY: return L"quality";
    case MFX_TARGETUSAGE_BALANCED: return L"balanced";
    case MFX_TARGETUSAGE_BEST_SPEED: return L"speed";
    default: return L"unsupported";
    }
}

// YV12 is the one format reported under another name, YUV420. The results are literals, so the
// caller must not free them.
const wchar_t* ColorFormatToStr(mfxU32 fourCC) {
    if (IsFourCC(fourCC, "NV12")) return L"NV12";
    if (IsFourCC(fourCC, "YV12")) return L"YUV420";
    if (IsFourCC(fourCC, "YUY2")) return L"YUY2";
    if (IsFourCC(fourCC, "RGB4")) return L"RGB4";
    if (IsFourCC(fourCC, "UYVY")) return L"UYVY";
    if (IsFourCC(fourCC, "P010")) return L"P010";
    return L"unsupported";
}

std::wstring FourCCToString(mfxU32 fourCC) {
    // The length is fixed at four, so zero bytes stay in the text as characters: a code of 0 gives
    // four null characters, not an empty string.
    std::wstring text(4, L'\0');
    for (int i = 0; i < 4; ++i) text[i] = static_cast<wchar_t>((fourCC >> (8 * i)) & 0xFF);
    return text;
}

mfxU16 FourCCToChromaFormat(mfxU32 fourCC) {
    if (IsFourCC(fourCC, "YUY2") || IsFourCC(fourCC, "P210") || IsFourCC(fourCC, "NV16"))
        return MFX_CHROMAFORMAT_YUV422;
    if (IsFourCC(fourCC, "RGB4")) return MFX_CHROMAFORMAT_YUV444;
    return MFX_CHROMAFORMAT_YUV420;
}

// Euclid's algorithm: 1920 and 1080 leave 840, 240, 120 and then 0, so the result is 120. With one
// zero argument the other is returned, hence 0 only when both are zero.
mfxU32 GCD(mfxU32 a, mfxU32 b) {
    if (a == 0) return b;
    if (b == 0) return a;
    while (b != 0) {
        const mfxU32 rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

// Computes (darw / darh) * (h / w) with the picture size reduced first. For 16:9 at 720x576 the
// divisor is 144, the reduced size 5x4, and the result 16*4 : 9*5 = 64:45.
mfxStatus DARtoPAR(mfxU32 darw, mfxU32 darh, mfxU32 w, mfxU32 h, mfxU16* pparw, mfxU16* pparh) {
    MSDK_RETURN_ON_NULL("DARtoPAR", pparw, "pparw", MFX_ERR_NULL_PTR);
    MSDK_RETURN_ON_NULL("DARtoPAR", pparh, "pparh", MFX_ERR_NULL_PTR);
    MSDK_RETURN_ON_VALUE("DARtoPAR", 0u, "0", darw, "darw", MFX_ERR_UNDEFINED_BEHAVIOR);
    MSDK_RETURN_ON_VALUE("DARtoPAR", 0u, "0", darh, "darh", MFX_ERR_UNDEFINED_BEHAVIOR);
    MSDK_RETURN_ON_VALUE("DARtoPAR", 0u, "0", w, "w", MFX_ERR_UNDEFINED_BEHAVIOR);
    MSDK_RETURN_ON_VALUE("DARtoPAR", 0u, "0", h, "h", MFX_ERR_UNDEFINED_BEHAVIOR);

    // Nonzero because w and h were checked above; it divides both of them next.
    const mfxU32 g = GCD(w, h);
    const mfxU16 rw = static_cast<mfxU16>(w / g);
    const mfxU16 rh = static_cast<mfxU16>(h / g);
    // Widened to 64 bits so that the cross-multiplications below cannot overflow for any 32-bit
    // ratio.
    const uint64_t dw = darw, dh = darh;

    // The common display ratios are compared by cross-multiplication, which is exact and accepts
    // unreduced input such as 32:18. They come before the square-pixel test, so 16:9 at 1920x1080
    // gives 144:144 and not 1:1.
    if (dw * 3 == dh * 4) {
        *pparw = static_cast<mfxU16>(4 * rh);
        *pparh = static_cast<mfxU16>(3 * rw);
    } else if (dw * 9 == dh * 16) {
        *pparw = static_cast<mfxU16>(16 * rh);
        *pparh = static_cast<mfxU16>(9 * rw);
    } else if (dw * 100 == dh * 221) {
        *pparw = static_cast<mfxU16>(221 * rh);
        *pparh = static_cast<mfxU16>(100 * rw);
    } else if (rh * dw == rw * dh) {
        *pparw = 1;
        *pparh = 1;
    } else {
        // Other ratios are expressed in thousandths, cut off and not rounded: 2:1 at 720x576 is
        // 8/5 and gives 1600:1000.
        const double ratio = static_cast<double>(rh * dw) / static_cast<double>(rw * dh);
        *pparw = static_cast<mfxU16>(TruncateToU32(ratio * 1000.0));
        *pparh = 1000;
    }
    return MFX_ERR_NONE;
}

void AdjustCropToAspectRatio(mfxInfoVPP* pVppInfo) {
    if (pVppInfo == nullptr) return;
    mfxFrameInfo& in = pVppInfo->In;
    mfxFrameInfo& out = pVppInfo->Out;
    if (in.AspectRatioW == 0 || in.AspectRatioH == 0 || in.CropW == 0 || in.CropH == 0 ||
        out.AspectRatioW == 0 || out.AspectRatioH == 0 || out.CropW == 0 || out.CropH == 0)
        return;

    // The input's display aspect ratio, its pixel shape included. The zero checks above protect
    // these divisions.
    const double inputRatio =
        (static_cast<double>(in.CropW) * in.AspectRatioW / in.AspectRatioH) / in.CropH;
    const double outputPixelRatio = static_cast<double>(out.AspectRatioW) / out.AspectRatioH;

    // The height at which the full output width shows the input undistorted. Adding 1 and clearing
    // the lowest bit gives an even number: 16:9 input on a 1024x768 square-pixel output gives 576.
    const mfxU32 height = TruncateToU32(out.CropW * outputPixelRatio / inputRatio + 1) & ~1u;
    if (height < out.CropH) {
        // Bars above and below, with an even offset. For 576 in 768 it is 96, and taking it off
        // twice leaves a crop height of 576.
        const mfxU32 cropY = TruncateToU32((out.CropH - height) * 0.5 + 1) & ~1u;
        out.CropY = static_cast<mfxU16>(cropY);
        out.CropH = static_cast<mfxU16>(out.CropH - 2 * cropY);
    } else if (height > out.CropH) {
        // The picture is too tall at full width, so the height stays and the width shrinks: 4:3
        // input on 1920x1080 with square pixels gives width 1440 and an offset of 240 on each
        // side.
        const mfxU32 width = TruncateToU32(out.CropH * inputRatio / outputPixelRatio + 1) & ~1u;
        const mfxU32 cropX = ((static_cast<mfxU32>(out.CropW) - width) / 2 + 1) & ~1u;
        out.CropX = static_cast<mfxU16>(cropX);
        out.CropW = static_cast<mfxU16>(out.CropW - 2 * cropX);
    }
}

mfxVersion GetMinimalApiVersion(bool flag0, bool flag1, bool flag2, bool flag3, bool flag4, bool flag5,
                                bool flag6, bool flag7, bool flag8, bool flag9) {
    mfxU16 minor = 1;
    // The tests run in rising order of version and each overwrites the one before, so the highest
    // requirement wins. With flag0 and flag6 both set the result is 1.4. A new test must keep this
    // order.
    if (flag0 || flag2 || flag3 || flag5) minor = 3;
    if (flag6) minor = 4;
    if (flag1 || flag4) minor = 6;
    if (flag7) minor = 7;
    if (flag8 || flag9) minor = 8;
    mfxVersion version{};
    version.Major = 1;
    version.Minor = minor;
    return version;
}

bool IsApiFeatureSupported(const mfxVersion* version, mfxU32 feature) {
    // A major version of 2 or more is refused for every feature, even MSDK_FEATURE_NONE.
    if (version == nullptr || version->Major >= 2) return false;
    const bool major1 = version->Major == 1;
    switch (feature) {
    case MSDK_FEATURE_NONE: return true;
    case MSDK_FEATURE_MVC:
    case MSDK_FEATURE_RESERVED_2:
    case MSDK_FEATURE_RESERVED_3: return major1 && version->Minor >= 3;
    case MSDK_FEATURE_MVC_VIEWOUTPUT: return major1 && version->Minor >= 4;
    case MSDK_FEATURE_JPEG_ENCODE: return major1 && version->Minor >= 6;
    case MSDK_FEATURE_LOOK_AHEAD: return major1 && version->Minor >= 7;
    case MSDK_FEATURE_PLUGIN_API: return major1 && version->Minor >= 8;
    default: return false;
    }
}

mfxU32 GetAdapterNumber(mfxSession session) {
    mfxIMPL implementation = MFX_IMPL_SOFTWARE;
    mfxIMPL queried = 0;
    if (session != nullptr) {
        // The answer goes into a separate variable so that a failed query leaves the software
        // default, which maps to adapter 0.
        if (MFXQueryIMPL(session, &queried) == MFX_ERR_NONE) implementation = queried;
    } else {
        mfxVersion version{};
        version.Major = 1;
        version.Minor = 1;
        mfxSession temporary = nullptr;
        MFXInit(MFX_IMPL_HARDWARE_ANY, &version, &temporary);
        // The handle decides, not the status of MFXInit. Only this temporary session is closed
        // here; a session passed in stays the caller's.
        if (temporary != nullptr) {
            if (MFXQueryIMPL(temporary, &queried) == MFX_ERR_NONE) implementation = queried;
            MFXClose(temporary);
        }
    }
    // The base type drops the acceleration-interface bits, which would otherwise keep the cases
    // from matching.
    switch (MFX_IMPL_BASETYPE(implementation)) {
    case MFX_IMPL_HARDWARE2: return 1;
    case MFX_IMPL_HARDWARE3: return 2;
    case MFX_IMPL_HARDWARE4: return 3;
    default: return 0;  // software, the first adapter and anything else
    }
}

mfxU64 GetClockFrequency() {
    static const mfxU64 frequency =
        static_cast<mfxU64>(std::chrono::steady_clock::period::den / std::chrono::steady_clock::period::num);
    return frequency;
}

mfxU64 GetClockTick(mfxU64& start) {
    start = static_cast<mfxU64>(std::chrono::steady_clock::now().time_since_epoch().count());
    return start;
}

double GetElapsedSeconds(mfxU64 start) {
    mfxU64 now = 0;
    GetClockTick(now);
    // The signed difference makes a start later than now a small negative time instead of a huge
    // positive one.
    return static_cast<double>(static_cast<int64_t>(now - start)) / static_cast<double>(GetClockFrequency());
}

mfxStatus CopyBitstream(mfxBitstream* pDst, const mfxBitstream* pSrc) {
    if (pDst == nullptr || pSrc == nullptr) return MFX_ERR_NULL_PTR;

    // The ranges can overlap, hence memmove. Moving first joins all free space behind the data:
    // with MaxLength 100, offset 40 and length 50, a source of 30 bytes fits only after the move.
    if (pDst->DataLength > 0 && pDst->DataOffset > 0)
        std::memmove(pDst->Data, pDst->Data + pDst->DataOffset, pDst->DataLength);
    pDst->DataOffset = 0;

    // On this return the destination keeps its bytes, but they already sit at offset 0.
    // Subtracting from the capacity avoids the overflow that adding the two lengths could cause.
    if (pSrc->DataLength > pDst->MaxLength - pDst->DataLength) return MFX_ERR_NOT_ENOUGH_BUFFER;

    // The destination's own bytes stay; the source's valid bytes go behind them.
    if (pSrc->DataLength > 0)
        std::memcpy(pDst->Data + pDst->DataLength, pSrc->Data + pSrc->DataOffset, pSrc->DataLength);
    pDst->DataLength += pSrc->DataLength;
    pDst->DataFlag = pSrc->DataFlag;
    pDst->EncryptedData = pSrc->EncryptedData;
    return MFX_ERR_NONE;
}

mfxStatus ParseGuidString(const wchar_t* text, mfxPluginUID& uid) {
    // Digits are collected in a local copy, so `uid` never holds a half-parsed value.
    mfxPluginUID parsed{};
    bool ok = text != nullptr;
    for (size_t i = 0; ok && i < sizeof(parsed.Data); ++i) {
        // Exactly two hexadecimal digits per byte: no sign, no space, no "0x", and
        // never a read past the end of a short text.
        const wchar_t* digits = text + 2 * i;
        if (!std::iswxdigit(static_cast<wint_t>(digits[0])) || !std::iswxdigit(static_cast<wint_t>(digits[1]))) {
            ok = false;
            break;
        }
        unsigned int value = 0;
        if (std::swscanf(digits, L"%2x", &value) != 1 || value > 0xFF) {
            ok = false;
            break;
        }
        parsed.Data[i] = static_cast<mfxU8>(value);
    }
    if (!ok) {
        std::memset(&uid, 0, sizeof(uid));
        return MFX_ERR_UNKNOWN;
    }
    uid = parsed;
    return MFX_ERR_NONE;
}

bool IsGuidEqual(const mfxPluginUID& a, const mfxPluginUID& b) {
    return std::memcmp(a.Data, b.Data, sizeof(a.Data)) == 0;
}

std::wstring MakeViewFileName(const wchar_t* fileName, mfxU32 viewId) {
    if (fileName == nullptr) return std::wstring();
    // Room for three digits and the terminator. View 1 of "movie" becomes "movie_1.yuv"; an
    // extension already in the name is kept before the suffix.
    wchar_t number[4] = {};
    platform::FormatWide(number, 4, L"%u", viewId);
    std::wstring name = fileName;
    name += L"_";
    name += number;
    name += L".yuv";
    return name;
}

// Both separators count, even mixed in one path. A path that ends in a separator gives an empty
// name.
std::wstring GetFileNameFromPath(const wchar_t* path) {
    if (path == nullptr) return std::wstring();
    const wchar_t* leaf = path;
    for (const wchar_t* p = path; *p != L'\0'; ++p)
        if (FindPathSeparator(*p, 2) != nullptr) leaf = p + 1;
    return leaf;
}

const wchar_t* FindPathSeparator(wchar_t c, size_t count) {
    static const wchar_t kSeparators[] = L"\\/";
    // Limited to the two separators so that the terminator is never compared; a null character is
    // therefore not found. The pointer returned refers to static storage.
    const size_t limit = count < 2 ? count : 2;
    for (size_t i = 0; i < limit; ++i)
        if (kSeparators[i] == c) return &kSeparators[i];
    return nullptr;
}
