#include "msdk/tools/cli/EncodeCommandLine.h"

#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <string>

#include "msdk/common/MsdkStatus.h"
#include "msdk/qsv/ParamUtils.h"
#include "msdk/tools/cli/EncodeUsage.h"
#include "msdk/tools/cli/OptionReaders.h"
#include "platform/Console.h"
#include "platform/Utf8.h"

namespace {

// What an option did: nothing to report, or the message for the help's error line.
typedef const wchar_t* Refusal;
constexpr Refusal kAccepted = nullptr;

// A value reader's result as the option's outcome.
Refusal Check(mfxStatus sts, const wchar_t* message) { return sts == MFX_ERR_NONE ? kAccepted : message; }

// A long option's effect; `message` is the entry's text for a refused value.
typedef Refusal (*LongOptionEffect)(PipelineParams& p, const wchar_t* value, const wchar_t* message);

template <auto Field>
Refusal Read(PipelineParams& p, const wchar_t* value, const wchar_t* message) {
    return Check(StrToNumber(value, p.*Field), message);
}

template <auto Field, auto Setting>
Refusal Set(PipelineParams& p, const wchar_t*, const wchar_t*) {
    p.*Field = Setting;
    return kAccepted;
}

template <mfxU32 FourCC>
Refusal SetBothColours(PipelineParams& p, const wchar_t*, const wchar_t*) {
    p.inputFourCC = p.encodeFourCC = FourCC;
    return kAccepted;
}

Refusal SetOpenClRotation(PipelineParams& p, const wchar_t*, const wchar_t*) {
    StrToNumber(L"sample_plugin_opencl.dll", p.rotationPluginPath);
    p.rotationAngle = 180;
    return kAccepted;
}

Refusal SetViewOutput(PipelineParams& p, const wchar_t*, const wchar_t*) {
    p.mvcFlags |= PipelineParams::kMvcViewOutput;
    if (!(p.mvcFlags & PipelineParams::kMvcEnabled))
        return L"-viewoutput option is supported only when mvc codec specified";
    return kAccepted;
}

// Look-ahead is chosen before the depth is read.
Refusal SetLookAheadDepth(PipelineParams& p, const wchar_t* value, const wchar_t* message) {
    p.rateControlMethod = MFX_RATECONTROL_LA;
    return Check(StrToNumber(value, p.lookAheadDepth), message);
}

// The plug-in path as the file system's bytes, whole: a path with a character that
// has no such form, or one longer than the field, is refused rather than cut or changed.
Refusal SetPluginPath(PipelineParams& p, const wchar_t* value, const wchar_t*) {
    if (!platform::HasFileNameForm(value)) return L"Plugin path is invalid";
    std::string bytes = platform::WideToFileName(value);
    if (bytes.size() >= PluginParams::kPathSize) return L"Plugin path is too long";
    std::memcpy(p.plugin.path, bytes.c_str(), bytes.size() + 1);
    p.plugin.loadType = PluginParams::kLoadByPath;
    return kAccepted;
}

struct LongOption {
    const wchar_t* name;
    bool takesValue;
    LongOptionEffect apply;
    const wchar_t* message;
};

typedef PipelineParams P;

// Compared whole and case-sensitively, in this order.
const LongOption kLongOptions[] = {
    {L"-dstw", true, Read<&P::dstWidth>, L"Destination picture Width is invalid"},
    {L"-dsth", true, Read<&P::dstHeight>, L"Destination picture Height is invalid"},
    {L"-sw", false, Set<&P::useHardwareLibrary, false>, nullptr},
    {L"-hw", false, Set<&P::useHardwareLibrary, true>, nullptr},
    {L"-yuy2", false, Set<&P::inputFourCC, MFX_FOURCC_YUY2>, nullptr},
    {L"-nv12", false, Set<&P::inputFourCC, MFX_FOURCC_NV12>, nullptr},
    {L"-rgb4", false, SetBothColours<MFX_FOURCC_RGB4>, nullptr},
    {L"-p010", false, SetBothColours<MFX_FOURCC_P010>, nullptr},
    {L"-ec::p010", false, Set<&P::encodeFourCC, MFX_FOURCC_P010>, nullptr},
    {L"-tff", false, Set<&P::picStruct, MFX_PICSTRUCT_FIELD_TFF>, nullptr},
    {L"-bff", false, Set<&P::picStruct, MFX_PICSTRUCT_FIELD_BFF>, nullptr},
    {L"-bref", false, Set<&P::bRefType, MFX_B_REF_PYRAMID>, nullptr},
    {L"-nobref", false, Set<&P::bRefType, MFX_B_REF_OFF>, nullptr},
    {L"-idr_interval", true, Read<&P::idrInterval>, L"IdrInterval is invalid"},
    {L"-angle", true, Read<&P::rotationAngle>, L"Rotation Angle is invalid"},
    {L"-opencl", false, SetOpenClRotation, nullptr},
    {L"-viewoutput", false, SetViewOutput, nullptr},
    {L"-la", false, Set<&P::rateControlMethod, MFX_RATECONTROL_LA>, nullptr},
    {L"-lad", true, SetLookAheadDepth, L"Look Ahead Depth is invalid"},
    {L"-vbr", false, Set<&P::rateControlMethod, MFX_RATECONTROL_VBR>, nullptr},
    {L"-mss", true, Read<&P::maxSliceSize>, L"MaxSliceSize is invalid"},
    {L"-d3d", false, Set<&P::memoryType, MEMORY_D3D9>, nullptr},
    {L"-d3d11", false, Set<&P::memoryType, MEMORY_D3D11>, nullptr},
    {L"-async", true, Read<&P::asyncDepth>, L"Async Depth is invalid"},
    {L"-CodecLevel", true, Read<&P::codecLevel>, L"CodecLevel is invalid"},
    {L"-CodecProfile", true, Read<&P::codecProfile>, L"CodecProfile is invalid"},
    {L"-GopOptFlag:closed", false, Set<&P::gopOptFlags, P::kGopClosed>, nullptr},
    {L"-GopOptFlag:strict", false, Set<&P::gopOptFlags, P::kGopStrict>, nullptr},
    {L"-InitialDelayInKB", true, Read<&P::initialDelayInKB>, L"InitialDelayInKB is invalid"},
    {L"-MaxKbps", true, Read<&P::maxKbps>, L"MaxKbps is invalid"},
    {L"-BufferSizeInKB", true, Read<&P::bufferSizeInKB>, L"BufferSizeInKB is invalid"},
    {L"-timeout", true, Read<&P::timeoutSec>, L"Timeout is invalid"},
    {L"-membuf", true, Read<&P::memBufFrames>, L"membuf is invalid"},
    {L"-uncut", false, Set<&P::noCut, true>, nullptr},
    {L"-gpucopy::on", false, Set<&P::gpuCopy, MFX_GPUCOPY_ON>, nullptr},
    {L"-gpucopy::off", false, Set<&P::gpuCopy, MFX_GPUCOPY_OFF>, nullptr},
    {L"-cqp", false, Set<&P::rateControlMethod, MFX_RATECONTROL_CQP>, nullptr},
    {L"-qpi", true, Read<&P::qpI>, L"Quantizer for I frames is invalid"},
    {L"-qpp", true, Read<&P::qpP>, L"Quantizer for P frames is invalid"},
    {L"-qpb", true, Read<&P::qpB>, L"Quantizer for B frames is invalid"},
    {L"-gpb:on", false, Set<&P::gpbSwitch, MFX_CODINGOPTION_ON>, nullptr},
    {L"-gpb:off", false, Set<&P::gpbSwitch, MFX_CODINGOPTION_OFF>, nullptr},
    {L"-qsv-ff", false, Set<&P::lowPower, true>, nullptr},
    {L"-num_slice", true, Read<&P::numSlices>, L"Number of slices is invalid"},
    {L"-path", true, SetPluginPath, nullptr},
    {L"-re", false, Set<&P::regionEncode, true>, nullptr},
};

const LongOption* FindLongOption(const wchar_t* argument) {
    for (const LongOption& option : kLongOptions)
        if (std::wcscmp(argument, option.name) == 0) return &option;
    return nullptr;
}

// Options told apart by their second character alone; each takes a value.
Refusal ApplyShortOption(wchar_t letter, PipelineParams& p, wchar_t* value) {
    switch (letter) {
    case L'u': p.targetUsage = StrToTargetUsage(value); return kAccepted;
    case L'w': return Check(StrToNumber(value, p.srcWidth), L"Width is invalid");
    case L'h': return Check(StrToNumber(value, p.srcHeight), L"Height is invalid");
    case L'f': return Check(StrToNumber(value, p.frameRate), L"Frame Rate is invalid");
    case L'n': return Check(StrToNumber(value, p.framesToProcess), L"Number of frames to process is invalid");
    case L'b': return Check(StrToNumber(value, p.bitRate), L"Bit Rate is invalid");
    case L'x': return Check(StrToNumber(value, p.numRefFrame), L"Ref Num is invalid");
    case L'g': return Check(StrToNumber(value, p.gopPicSize), L"Gop Size is invalid");
    case L'r': return Check(StrToNumber(value, p.gopRefDist), L"Ref Dist is invalid");
    case L'i': p.inputFiles.emplace_back(value); return kAccepted;
    case L'o': p.outputFiles.push_back(value); return kAccepted;
    case L'q': return Check(StrToNumber(value, p.jpegQuality), L"Quality is invalid");
    default: return kAccepted;
    }
}

bool IsShortOptionWithValue(wchar_t letter) {
    return letter != L'\0' && std::wcschr(L"uwhfnbxgrioqp", letter) != nullptr;
}

bool IsOneOf(mfxU32 codec, std::initializer_list<mfxU32> codecs) {
    for (mfxU32 c : codecs)
        if (c == codec) return true;
    return false;
}

}  // namespace

mfxStatus ParseInputString(wchar_t* strInput[], mfxU8 nArgNum, PipelineParams* pParams) {
    MSDK_RETURN_ON_NULL("ParseInputString", pParams, "pParams", MFX_ERR_NULL_PTR);
    MSDK_RETURN_ON_NULL("ParseInputString", strInput, "strInput", MFX_ERR_NULL_PTR);
    PipelineParams& p = *pParams;
    const wchar_t* program = strInput[0];

    StrToNumber(L"sample_rotate_plugin.dll", p.rotationPluginPath);
    p.useHardwareLibrary = true;
    p.framesToProcess = 0;
    p.inputFourCC = MFX_FOURCC_YV12;
    p.encodeFourCC = MFX_FOURCC_NV12;

    for (mfxU8 i = 1; i < nArgNum; ++i) {
        MSDK_RETURN_ON_NULL("ParseInputString", strInput[i], "strInput[i]", MFX_ERR_NULL_PTR);
        const wchar_t* argument = strInput[i];

        if (argument[0] != L'-') {
            if (StrToCodecFourCC(argument, p.codecId) != MFX_ERR_NONE) {
                PrintUsage(program, L"Unknown codec");
                return MFX_ERR_UNSUPPORTED;
            }
            if (!IsEncodableCodecFourCC(p.codecId)) {
                PrintUsage(program, L"Unsupported codec");
                return MFX_ERR_UNSUPPORTED;
            }
            if (p.codecId == kFourCCMvc) {
                p.codecId = kFourCCAvc;
                p.mvcFlags |= PipelineParams::kMvcEnabled;
            }
            continue;
        }

        if (const LongOption* option = FindLongOption(argument)) {
            const wchar_t* value = nullptr;
            if (option->takesValue) {
                if (i + 1 >= nArgNum) {
                    PrintUsage(program, L"Input argument number %d \"%ls\" require more parameters",
                               static_cast<int>(i), argument);
                    return MFX_ERR_UNSUPPORTED;
                }
                ++i;
                MSDK_RETURN_ON_NULL("ParseInputString", strInput[i], "strInput[i]", MFX_ERR_NULL_PTR);
                value = strInput[i];
            }
            if (Refusal refusal = option->apply(p, value, option->message)) {
                PrintUsage(program, refusal);
                return MFX_ERR_UNSUPPORTED;
            }
            continue;
        }

        const wchar_t letter = argument[1];
        if (letter == L'?') {
            PrintUsage(program, nullptr);
            return MFX_ERR_UNSUPPORTED;
        }
        if (!IsShortOptionWithValue(letter)) {
            PrintUsage(program, L"Unknown options");
            continue;
        }
        if (i + 1 >= nArgNum) {
            platform::ConsolePrintf(L"error: option '-%lc' expects an argument\n", static_cast<wint_t>(letter));
            continue;
        }
        ++i;
        MSDK_RETURN_ON_NULL("ParseInputString", strInput[i], "strInput[i]", MFX_ERR_NULL_PTR);
        wchar_t* value = strInput[i];
        if (letter == L'p') {
            if (ParseGuidString(value, p.plugin.uid) == MFX_ERR_NONE) {
                if (p.plugin.loadType != PluginParams::kLoadByPath) p.plugin.loadType = PluginParams::kLoadByUid;
            } else {
                PrintUsage(program, L"Unknown options");
            }
            continue;
        }
        if (Refusal refusal = ApplyShortOption(letter, p, value)) {
            PrintUsage(program, refusal);
            return MFX_ERR_UNSUPPORTED;
        }
    }

    auto refuse = [program](const wchar_t* message) {
        PrintUsage(program, message);
        return MFX_ERR_UNSUPPORTED;
    };

    if (p.inputFiles.empty()) return refuse(L"Source file name not found");
    if (p.srcWidth == 0 || p.srcHeight == 0) return refuse(L"-w, -h must be specified");
    if (!IsOneOf(p.codecId, {kFourCCMpeg2, kFourCCAvc, kFourCCJpeg, kFourCCHevc})) return refuse(L"Unknown codec");
    if (p.codecId != kFourCCJpeg && p.inputFourCC == MFX_FOURCC_YUY2)
        return refuse(L"-yuy2 option is supported only for JPEG encoder");
    if (p.codecId != kFourCCHevc && p.encodeFourCC == MFX_FOURCC_P010)
        return refuse(L"P010 surfaces are supported only for HEVC encoder");
    if (p.rotationAngle != 0 && p.rotationAngle != 180)
        return refuse(L"Angles other than 180 degrees are not supported.");
    if (p.jpegQuality != 0 && p.codecId != kFourCCJpeg) return refuse(L"-q option is supported only for JPEG encoder");
    if (p.codecId == kFourCCJpeg && (p.targetUsage != 0 || p.bitRate != 0))
        return refuse(
            L"-u and -b options are supported only for H.264, MPEG2 and MVC encoders. For JPEG encoder use -q");
    if (p.codecId == kFourCCJpeg && p.jpegQuality == 0) return refuse(L"-q must be specified for JPEG encoder");
    if (p.inputFiles.size() == 2)
        p.numViews = 2;
    else if (p.mvcFlags & PipelineParams::kMvcEnabled)
        return refuse(L"Only 2 views are supported right now in this sample.");
    else
        p.numViews = 1;

    if (p.targetUsage != MFX_TARGETUSAGE_BEST_QUALITY && p.targetUsage != MFX_TARGETUSAGE_BEST_SPEED)
        p.targetUsage = MFX_TARGETUSAGE_BALANCED;
    if (!(p.frameRate > 0)) p.frameRate = 30.0;
    if (p.dstWidth == 0) p.dstWidth = p.srcWidth;
    if (p.dstHeight == 0) p.dstHeight = p.srcHeight;
    if (p.bitRate == 0)
        p.bitRate = CalculateDefaultBitrate(p.codecId, p.targetUsage, p.dstWidth, p.dstHeight, p.frameRate);
    if (p.picStruct == 0) p.picStruct = MFX_PICSTRUCT_PROGRESSIVE;

    if (p.rateControlMethod == MFX_RATECONTROL_LA && !p.useHardwareLibrary)
        return refuse(L"Look ahead BRC is supported only with -hw option!");
    if (p.maxSliceSize != 0 && !p.useHardwareLibrary)
        return refuse(L"MaxSliceSize option is supported only with -hw option!");
    if (p.maxSliceSize != 0 && p.numSlices != 0) return refuse(L"-mss and -num_slice options are not compatible!");
    if (p.rateControlMethod == MFX_RATECONTROL_LA && p.codecId != kFourCCAvc)
        return refuse(L"Look ahead BRC is supported only with H.264 encoder!");
    if (p.maxSliceSize != 0 && p.codecId != kFourCCAvc)
        return refuse(L"MaxSliceSize option is supported only with H.264 encoder!");
    const mfxU16 lad = p.lookAheadDepth;
    if (!(lad == 0 || (lad >= 10 && lad <= 100) || (lad == 1 && p.maxSliceSize != 0)))
        return refuse(L"Unsupported value of -lad parameter, must be in range [10, 100] or 1 in case of -mss option!");
    if (p.rotationAngle == 180 &&
        (p.picStruct != MFX_PICSTRUCT_PROGRESSIVE || p.dstWidth != p.srcWidth || p.dstHeight != p.srcHeight ||
         (p.mvcFlags & PipelineParams::kMvcEnabled) || p.rateControlMethod == MFX_RATECONTROL_LA))
        return refuse(L"Some of the command line options are not supported with rotation plugin!");

    if (p.asyncDepth == 0) p.asyncDepth = 4;
    if (p.maxSliceSize != 0) p.asyncDepth = 1;
    if (p.rateControlMethod == 0) p.rateControlMethod = MFX_RATECONTROL_CBR;
    if (p.regionEncode) {
        if (p.codecId != kFourCCHevc) {
            platform::ConsoleWrite(
                L"Region encode option is compatible with h265(HEVC) encoder only.\n"
                L"Region encoding is disabled\n");
            p.regionEncode = false;
        }
        if (p.dstWidth != p.srcWidth || p.dstHeight != p.srcHeight || p.rotationAngle != 0) {
            platform::ConsoleWrite(
                L"Region encode option is not compatible with VPP processing.\n"
                L"Region encoding is disabled\n");
            p.regionEncode = false;
        }
    }
    if (p.outputFiles.empty()) platform::ConsoleWrite(L"File output is disabled as -o option isn't specified\n");
    return MFX_ERR_NONE;
}
