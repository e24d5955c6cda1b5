/*
 * Prints the stand-alone encoder's version, an optional error and a fixed help text to the
 * console. The help is a table of wide strings in which each entry is both the text and its own
 * format string, so a single loop prints it and puts the program's name in where an entry asks for
 * it. The error comes between version and help, formatted from the caller's variable arguments.
 * The code keeps no state and returns nothing, so the caller picks its own exit status; wmain, for
 * example, returns 1 after calling it.
 */
#include "msdk/tools/cli/EncodeUsage.h"

#include <cstdarg>

#include "platform/Console.h"

namespace {

// Printed through a "%ls" conversion and not as a format, so a percent sign in this text would
// come out unchanged, unlike one in the help lines.
constexpr const wchar_t* kVersion = L"1.0.0.0";

// One printed line each; "%ls" stands for the program's name.
constexpr const wchar_t* kHelpLines[] = {
    L"Usage: %ls <msdk-codecid> [<options>] -i InputYUVFile -o OutputEncodedFile -w width -h height\n",
    L"\n",
    L"Supported codecs, <msdk-codecid>:\n",
    L"   <codecid>=h264|mpeg2|vc1|mvc|jpeg - built-in Media SDK codecs\n",
    L"   <codecid>=h265                    - in-box Media SDK plugins (may require separate downloading and installation)\n",
    L"   If codecid is jpeg, -q option is mandatory.)\n",
    L"Options: \n",
    L"   [-nv12|yuy2|p010|rgb4] - input color format (by default YUV420 is expected).\n",
    L"   [-ec::p010] - force usage of P010 surfaces for encoder (conversion will be made if necessary). Use for 10 bit HEVC encoding\n",
    L"   [-tff|bff] - input stream is interlaced, top|bottom field first, if not specified progressive is expected\n",
    L"   [-bref] - arrange B frames in B pyramid reference structure\n",
    L"   [-nobref] - do not use B-pyramid (by default the decision is made by library)\n",
    L"   [-idr_interval size] - idr interval, default 0 means every I is an IDR, 1 means every other I frame is an IDR etc\n",
    L"   [-f frameRate] - video frame rate (frames per second)\n",
    L"   [-n number] - number of frames to process\n",
    L"   [-b bitRate] - encoded bit rate (Kbits per second), valid for H.264, H.265, MPEG2 and MVC encoders\n",
    L"   [-u speed|quality|balanced] - target usage, valid for H.264, H.265, MPEG2 and MVC encoders\n",
    L"   [-q quality] - mandatory quality parameter for JPEG encoder. In range [1,100]. 100 is the best quality. \n",
    L"   [-r distance] - distance between I- or P- key frames (1 means no B-frames)\n",
    L"   [-g size] - GOP size\n",
    L"   [-x numRefs] - number of reference frames\n",
    L"   [-la] - use the look ahead bitrate control algorithm (LA BRC) (by default constant bitrate control method is used)\n",
    L"           for H.264 encoder. Supported only with -hw option.\n",
    L"   [-lad depth] - depth parameter for the LA BRC, the number of frames to be analyzed before encoding. In range [10,100].\n",
    L"           may be 1 in the case when -mss option is specified\n",
    L"   [-dstw width] - destination picture width, invokes VPP resizing\n",
    L"   [-dsth height] - destination picture height, invokes VPP resizing\n",
    L"   [-hw] - use platform specific SDK implementation (default)\n",
    L"   [-sw] - use software implementation, if not specified platform specific SDK implementation is used\n",
    L"   [-p guid] - 32-character hexadecimal guid string of the encoder plugin\n",
    L"   [-path path] - path to the encoder plugin (loads the plugin by path, with or without -p)\n",
    L"   [-async]                 - depth of asynchronous pipeline. default value is 4. must be between 1 and 20.\n",
    L"   [-gpucopy::<on,off>]     - enable or disable GPU copy mode\n",
    L"   [-vbr]                   - variable bitrate control\n",
    L"   [-cqp]                   - constant quantization parameter (CQP BRC) bitrate control method\n",
    L"                              (by default constant bitrate control method is used), should be used along with -qpi, -qpp, -qpb.\n",
    L"   [-qpi]                   - constant quantizer for I frames (if bitrate control method is CQP). In range [1,51].\n",
    L"   [-qpp]                   - constant quantizer for P frames (if bitrate control method is CQP). In range [1,51].\n",
    L"   [-qpb]                   - constant quantizer for B frames (if bitrate control method is CQP). In range [1,51].\n",
    L"   [-qsv-ff]                - enable the low-power (QSV-FF) encoder\n",
    L"   [-gpb:<on,off>]          - make HEVC encoder use regular P-frames (off) or GPB (on)\n",
    L"   [-num_slice]             - number of slices in each video frame. 0 by default.\n",
    L"                              If num_slice equals zero, the encoder may choose any slice partitioning allowed by the codec standard.\n",
    L"   [-mss]                   - maximum slice size in bytes. Supported only with -hw and h264 codec.\n",
    L"                              This option is not compatible with -num_slice option.\n",
    L"   [-re]                    - enable region encode mode. Works only with h265 encoder\n",
    L"   [-CodecProfile]          - specifies codec profile\n",
    L"   [-CodecLevel]            - specifies codec level\n",
    L"   [-GopOptFlag:closed]     - closed gop\n",
    L"   [-GopOptFlag:strict]     - strict gop\n",
    L"   [-InitialDelayInKB]      - the decoder starts decoding after the buffer reaches the initial size\n",
    L"   [-BufferSizeInKB]        - represents the maximum possible size of any compressed frames\n",
    L"   [-MaxKbps]               - for variable bitrate control, specifies the maximum bitrate of the encoded data\n",
    L"   [-timeout]               - encoding in cycle not less than specific time in seconds\n",
    L"   [-membuf]                - size of memory buffer in frames\n",
    L"   [-uncut]                 - do not cut output file in looped mode (in case of -timeout option)\n",
    L"Example: %ls h265 -i InputYUVFile -o OutputEncodedFile -w width -h height -hw -p 2fca99749fdb49aeb121a5b63ef568f7\n",
    L"   [-d3d] - work with d3d9 surfaces\n",
    L"   [-d3d11] - work with d3d11 surfaces\n",
    L"Example: %ls h264|h265|mpeg2|jpeg -i InputYUVFile -o OutputEncodedFile -w width -h height -d3d -hw\n",
    L"Example for MVC: %ls mvc -i InputYUVFile_1 -i InputYUVFile_2 -o OutputEncodedFile -w width -h height\n",
    L"   [-viewoutput] - instruct the MVC encoder to output each view in separate bitstream buffer. Depending on the number of -o options behaves as follows:\n",
    L"                   1: two views are encoded in single file\n",
    L"                   2: two views are encoded in separate files\n",
    L"                   3: behaves like 2 -o options were used and then one -o\n",
    L"Example for MVC View output: %ls mvc -i InputYUVFile_1 -i InputYUVFile_2 -o OutputEncodedFile -w width -h height -viewoutput\n",
    L"User module options: \n",
    L"   [-angle 180] - enables 180 degrees picture rotation before encoding, CPU implementation by default. Rotation requires NV12 input. Options -tff|bff, -dstw, -dsth, -d3d are not effective together with this one, -nv12 is required.\n",
    L"   [-opencl] - rotation implementation through OpenCL\n",
    L"   Example: %ls h264|mpeg2|mvc -i InputYUVFile -o OutputEncodedFile -w width -h height -angle 180 -opencl\n",
    L"\n",
};

// The array takes its size from its initialiser, and this division turns the size in bytes into
// the number of entries. Adjacent string literals are joined by the language, so a comma lost
// between two entries would quietly merge them into one; the count would then be 70 and the build
// would stop here. Adding or removing a help line therefore means changing this number too.
static_assert(sizeof(kHelpLines) / sizeof(kHelpLines[0]) == 71, "the help has 71 lines");

}  // namespace

// The further arguments have no types of their own here: the conversions in `errorFormat` alone
// decide how many are read and as what, so both must agree at every call. Small integers arrive
// promoted to int, which is why an mfxU8 or mfxU16 value goes with "%d", and a float arrives as a
// double.
void PrintUsage(const wchar_t* programName, const wchar_t* errorFormat, ...) {
    platform::ConsolePrintf(L"Encoding Sample Version %ls\n\n", kVersion);
    // wmain passes NULL when the program is started without arguments: the help is then shown as
    // plain information, with no error line above it.
    if (errorFormat != nullptr) {
        // The error is put together from three writes: this prefix, the formatted reason and the
        // blank line. With 300 arguments wmain's text gives "ERROR: Too many arguments: 300 given,
        // at most 255 are taken".
        platform::ConsoleWrite(L"ERROR: ");
        va_list args;
        // `errorFormat` has to remain the last named parameter, since va_start finds the variable
        // arguments from it.
        va_start(args, errorFormat);
        // The callee takes the started list and consumes it, so `args` must not be read again
        // afterwards; a second pass over the arguments would need a va_copy made before this call.
        platform::ConsolePrintV(errorFormat, args);
        va_end(args);
        // Ends the error line and leaves an empty one before the help, so the reasons that callers
        // pass need no newline of their own.
        platform::ConsoleWrite(L"\n\n");
    }
    // Each entry is used as a format with the name as its one argument. Entries without "%ls"
    // leave the argument unused, which printf-style formatting allows. An entry may hold at most
    // one "%ls", as a second would read an argument that was not passed, and a literal percent
    // sign in the help has to be written as "%%".
    for (const wchar_t* line : kHelpLines) platform::ConsolePrintf(line, programName);
}
