// Readers of command-line values for the stand-alone encoder: numbers, texts and
// codec names, plus the codec classes that the command line knows.
#pragma once

#include <mfx/mfxdefs.h>
#include <mfx/mfxstructures.h>

#include <cstddef>

// Codec FourCCs of the command line (first character in the lowest byte).
constexpr mfxU32 kFourCCMpeg2 = MFX_MAKEFOURCC('M', 'P', 'G', '2');
constexpr mfxU32 kFourCCAvc = MFX_MAKEFOURCC('A', 'V', 'C', ' ');
constexpr mfxU32 kFourCCHevc = MFX_MAKEFOURCC('H', 'E', 'V', 'C');
constexpr mfxU32 kFourCCVc1 = MFX_MAKEFOURCC('V', 'C', '1', ' ');
constexpr mfxU32 kFourCCMvc = MFX_MAKEFOURCC('M', 'V', 'C', ' ');
constexpr mfxU32 kFourCCJpeg = MFX_MAKEFOURCC('J', 'P', 'E', 'G');
constexpr mfxU32 kFourCCVp8 = MFX_MAKEFOURCC('V', 'P', '8', ' ');
constexpr mfxU32 kFourCCVp9 = MFX_MAKEFOURCC('V', 'P', '9', ' ');
constexpr mfxU32 kFourCCCapture = MFX_MAKEFOURCC('C', 'A', 'P', 'T');

// Length of the text fields that the text reader fills, terminator included.
constexpr size_t kOptionTextLength = 1024;

// Integers: base 10 after optional white space and sign, saturated at the signed
// 32-bit limits, then cut to the width of `out`. The value is stored in any case;
// 0 when the whole text was read, MFX_ERR_UNKNOWN when characters remain (an empty
// text reads as 0 and is accepted). A NULL text stores nothing and fails.
mfxStatus StrToNumber(const wchar_t* text, mfxU8& out);
mfxStatus StrToNumber(const wchar_t* text, mfxU16& out);
mfxStatus StrToNumber(const wchar_t* text, mfxU32& out);
// Floating point, stored in any case (a float gets the double rounded); 0 or
// MFX_ERR_UNKNOWN as above.
mfxStatus StrToNumber(const wchar_t* text, mfxF32& out);
mfxStatus StrToNumber(const wchar_t* text, mfxF64& out);

// Selects the form of the 32-bit reader that stores only a wholly read value.
struct StoreOnlyWhenWhole {};
mfxStatus StrToNumber(const wchar_t* text, mfxU32& out, StoreOnlyWhenWhole);

// Copies the text: 0, or MFX_ERR_UNKNOWN with an empty result when it has
// kOptionTextLength or more characters.
mfxStatus StrToNumber(const wchar_t* text, wchar_t (&out)[kOptionTextLength]);

// The codec FourCC of a codec name ("mpeg2", "h264", "h265", "vc1", "mvc", "jpeg",
// "vp8", "vp9", "capture"; whole and case-sensitive). `out` is 0 unless a name
// matched; MFX_ERR_NULL_PTR for a NULL name, MFX_ERR_UNSUPPORTED for another name.
mfxStatus StrToCodecFourCC(const wchar_t* name, mfxU32& out);

// Every codec that StrToCodecFourCC gives.
bool IsKnownCodecFourCC(mfxU32 fourcc);
// The codecs accepted as the command line's codec: HEVC, JPEG, MPEG-2, VP8, H.264, MVC.
bool IsEncodableCodecFourCC(mfxU32 fourcc);
// Every known codec except MVC and JPEG.
bool IsCodecExceptMvcJpeg(mfxU32 fourcc);
