// Parameter helpers shared by the Quick Sync pipeline and the stand-alone tools:
// frame rates, the default bit rate, target-usage and FourCC names, aspect ratios,
// API-version features, the display-adapter number of a session, the clock,
// bitstream copying, plug-in UID text and file names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <mfx/mfxvideo.h>
#include <mfx/mfxplugin.h>

// Features whose support depends on the API version of the session.
enum ApiFeature : mfxU32 {
    MSDK_FEATURE_NONE = 0,
    MSDK_FEATURE_MVC = 1,
    MSDK_FEATURE_RESERVED_2 = 2,
    MSDK_FEATURE_RESERVED_3 = 3,
    MSDK_FEATURE_MVC_VIEWOUTPUT = 4,
    MSDK_FEATURE_JPEG_ENCODE = 5,
    MSDK_FEATURE_LOOK_AHEAD = 6,
    MSDK_FEATURE_PLUGIN_API = 7,
};

// 30 gives 30/1, 29.97 30000/1001, 12.5 125000/10000.
mfxStatus ConvertFrameRate(double frameRate, mfxU32* pnFrameRateExtN, mfxU32* pnFrameRateExtD);
// 0 when either value is 0.
double CalculateFrameRate(mfxU32 nFrameRateExtN, mfxU32 nFrameRateExtD);
// kbit/s from the codec's bit-rate curve at width x height x frameRate / 30, scaled by
// the target usage. A rate above 65535 kbit/s gives 65535.
mfxU16 CalculateDefaultBitrate(mfxU32 codecId, mfxU32 targetUsage, mfxU32 width, mfxU32 height,
                               double frameRate);

// "quality" 1, "speed" 7, anything else 4 (case-sensitive).
mfxU16 StrToTargetUsage(const wchar_t* text);
const wchar_t* TargetUsageToStr(mfxU16 targetUsage);
const wchar_t* ColorFormatToStr(mfxU32 fourCC);
// The four bytes, lowest first, as four characters.
std::wstring FourCCToString(mfxU32 fourCC);
// 2 for 4:2:2 formats, 3 for RGB4, 1 for the rest.
mfxU16 FourCCToChromaFormat(mfxU32 fourCC);

mfxU32 GCD(mfxU32 a, mfxU32 b);
// The pixel aspect ratio of a w x h picture shown at darw:darh (not reduced).
mfxStatus DARtoPAR(mfxU32 darw, mfxU32 darh, mfxU32 w, mfxU32 h, mfxU16* pparw, mfxU16* pparh);
// Letter- or pillar-boxes the output crop of a VPP description to the input's display
// aspect ratio; nothing unless every aspect and crop size of both sides is set.
void AdjustCropToAspectRatio(mfxInfoVPP* pVppInfo);

// The lowest API version that offers the ten features of the stand-alone tools.
mfxVersion GetMinimalApiVersion(bool flag0, bool flag1, bool flag2, bool flag3, bool flag4, bool flag5,
                                bool flag6, bool flag7, bool flag8, bool flag9);
bool IsApiFeatureSupported(const mfxVersion* version, mfxU32 feature);

// The display-adapter number of the session's implementation (0 for software and
// the first adapter, 1 to 3 for the second to fourth). Without a session a temporary
// hardware session is opened for the question.
mfxU32 GetAdapterNumber(mfxSession session);

// The steady clock: ticks per second, the tick count now (also stored into `start`),
// and the seconds since `start`.
mfxU64 GetClockFrequency();
mfxU64 GetClockTick(mfxU64& start);
double GetElapsedSeconds(mfxU64 start);

// Appends the source's valid bytes behind those the destination holds (which move to
// the start of its buffer). -5 when they do not fit; time stamps are not copied.
mfxStatus CopyBitstream(mfxBitstream* pDst, const mfxBitstream* pSrc);

// Reads 32 hexadecimal digits, two per byte in storage order. Any other text zeroes
// the UID and returns -1.
mfxStatus ParseGuidString(const wchar_t* text, mfxPluginUID& uid);
bool IsGuidEqual(const mfxPluginUID& a, const mfxPluginUID& b);

// "<name>_<view>.yuv"; the empty string for a null name. The view number is written
// with at most three digits.
std::wstring MakeViewFileName(const wchar_t* fileName, mfxU32 viewId);
// The part after the last '\\' or '/', or the whole path.
std::wstring GetFileNameFromPath(const wchar_t* path);
// The position of `c` among the first `count` characters of the separator set "\\/".
const wchar_t* FindPathSeparator(wchar_t c, size_t count);
