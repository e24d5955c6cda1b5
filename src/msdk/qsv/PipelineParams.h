// The record through which a Quick Sync pipeline learns what to encode and how. The
// front end fills it field by field from its arguments, the stand-alone command line
// from options; the pipelines only read it (but for the default plug-in UID, which
// the pipeline writes back into `plugin`). In-memory only: the order, widths and
// meanings of the fields are fixed, not their byte positions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msdk/qsv/MemoryType.h"
#include "msdk/qsv/PluginParams.h"

struct PipelineParams {
    // Bits of `mvcFlags`.
    static constexpr uint16_t kMvcEnabled = 1;     // multi-view coding
    static constexpr uint16_t kMvcViewOutput = 2;  // views output as separate streams
    // Bits of `gopOptFlags`.
    static constexpr uint16_t kGopClosed = 1;
    static constexpr uint16_t kGopStrict = 2;
    static constexpr size_t kRotationPluginPathSize = 1024;

    PipelineParams();
    ~PipelineParams();
    PipelineParams(const PipelineParams&) = delete;
    PipelineParams& operator=(const PipelineParams&) = delete;

    uint16_t targetUsage = 0;       // 1 best quality ... 7 best speed
    uint32_t codecId = 0;           // "AVC ", "HEVC", "MPG2", "JPEG", "VP8 "
    uint32_t inputFourCC = 0;       // colour format of the frames handed in
    uint32_t encodeFourCC = 0;      // colour format the encoder codes
    uint16_t picStruct = 0;         // 1 progressive, 2 top field first, 4 bottom field first
    uint16_t srcWidth = 0;          // pixels
    uint16_t srcHeight = 0;
    double frameRate = 0.0;         // frames per second
    uint32_t framesToProcess = 0;   // frame limit of the file mode; 0 = none
    uint16_t bitRate = 0;           // kbit/s for the bit-rate methods
    uint16_t mvcFlags = 0;          // kMvcEnabled, kMvcViewOutput
    uint16_t gopPicSize = 0;        // frames per GOP; 0 = encoder's choice
    uint16_t gopRefDist = 0;        // B-frames + 1; 0 = encoder's choice
    uint16_t numRefFrame = 0;       // 0 = encoder's choice
    uint16_t bRefType = 0;          // 1 off, 2 pyramid; 0 = encoder's choice
    uint16_t idrInterval = 0;
    uint16_t jpegQuality = 0;       // 1 to 100
    uint32_t numViews = 0;          // views of an MVC stream
    uint16_t dstWidth = 0;          // coded picture
    uint16_t dstHeight = 0;
    MemoryType memoryType = MEMORY_SYSTEM;
    bool useHardwareLibrary = false;
    std::vector<std::wstring> inputFiles;        // raw-frame input files, owned
    PluginParams plugin;
    std::vector<const wchar_t*> outputFiles;     // coded-stream outputs; the strings are not owned
    uint8_t rotationAngle = 0;                   // degrees, 0 or 180
    wchar_t rotationPluginPath[kRotationPluginPathSize] = {};
    uint16_t asyncDepth = 0;        // frames in flight and encode tasks
    uint16_t gpuCopy = 0;           // 0 default, 1 on, 2 off
    uint16_t rateControlMethod = 0; // 1 CBR, 2 VBR, 3 constant QP, 8 look-ahead
    uint16_t lookAheadDepth = 0;    // frames
    uint16_t maxSliceSize = 0;      // bytes
    uint16_t qpI = 0;               // constant QPs, 0 to 51
    uint16_t qpP = 0;
    uint16_t qpB = 0;
    uint16_t gpbSwitch = 0;         // HEVC generalized P/B: 0 default, 16 on, 32 off
    bool lowPower = false;
    uint32_t timeoutSec = 0;        // seconds the file mode keeps encoding
    uint16_t memBufFrames = 0;      // raw frames the file mode keeps in surfaces
    uint16_t numSlices = 0;         // 0 = encoder's choice
    bool regionEncode = false;      // HEVC pictures as regions
    uint16_t codecLevel = 0;        // 0 = automatic
    uint16_t codecProfile = 0;      // 0 = automatic
    uint16_t maxKbps = 0;
    uint16_t bufferSizeInKB = 0;
    uint16_t initialDelayInKB = 0;
    uint16_t gopOptFlags = 0;       // kGopClosed, kGopStrict
    bool noCut = false;             // the file mode keeps one output when its input restarts
};
