// Loading the NVIDIA driver modules and choosing the NVENC devices, against the
// stand-in driver. After every case the stand-in holds nothing and both modules are
// unloaded again (checked by the fixture).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/NvencTestSupport.h"
#include "encoders/nvenc/NvencLoader.h"
#include "support/ReportLog.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

using nvtest::LogRecorder;
using nvtest::NvencContext;
using nvtest::NvencDriverTest;

// Adds nothing to the base fixture; it gives these cases a suite name of their own.
class NvencLoading : public NvencDriverTest {};

// Expected in place of the usual error line when a CUDA call returns 999. The tests compare the
// whole text, final newline included.
const char kDriverUpdated[] = "The NVIDIA driver has been updated. Please restart the brix and the game\n";

}  // namespace

TEST_F(NvencLoading, ASuccessfulLoadFillsTheFunctionListAndUnloadReleasesBothModules) {
    NvencContext ctx(&NvencH264Codec);
    // The load functions return 1 for success and 0 for failure, unlike Open, which returns 0 or a
    // negative error code.
    ASSERT_EQ(NvencLoadEncodeApi(ctx.get()), 1);
    // A reference into the encoder's state, not a copy, so the checks after NvencUnload see the
    // cleared fields.
    const NvencDriverFunctions& fn = ctx.state()->dl_fn;
    EXPECT_NE(fn.cuda_module, nullptr);
    EXPECT_NE(fn.nvenc_module, nullptr);
    EXPECT_NE(fn.cu_ctx_destroy, nullptr);
    EXPECT_NE(fn.nvenc_api.nvEncEncodePicture, nullptr);
    EXPECT_EQ(fn.nvenc_api.version, NV_ENCODE_API_FUNCTION_LIST_VER);
    EXPECT_EQ(fn.capable_count, 1);
    EXPECT_EQ(nvsi_counters()->cudaModuleLoaded, 1);
    EXPECT_EQ(nvsi_counters()->nvencModuleLoaded, 1);
    EXPECT_TRUE(LogRecorder::Has(AV_LOG_VERBOSE, "1 CUDA capable devices found\n"));
    EXPECT_TRUE(LogRecorder::Has(AV_LOG_VERBOSE, "[ GPU #0 - < Stand-in GPU > has Compute SM 7.5, NVENC Available ]\n"));
    EXPECT_TRUE(LogRecorder::Has(AV_LOG_VERBOSE, "Nvenc initialized successfully\n"));
    EXPECT_EQ(LogRecorder::Errors(), "");

    // A second load of the same encoder reuses what it holds.
    EXPECT_EQ(NvencLoadEncodeApi(ctx.get()), 1);
    // Still one call after two loads: the second load returned before initialising CUDA again.
    EXPECT_EQ(nvsi_call_count(NVSI_CU_INIT), 1);

    NvencUnload(ctx.get());
    EXPECT_EQ(fn.cuda_module, nullptr);
    EXPECT_EQ(fn.nvenc_module, nullptr);
    // Unloading must clear the function pointers along with the module handles, since they would
    // otherwise point into code that is no longer loaded.
    EXPECT_EQ(fn.cu_init, nullptr);
    EXPECT_EQ(fn.capable_count, 0);
    EXPECT_TRUE(LogRecorder::Has(AV_LOG_VERBOSE, "Nvenc unloaded\n"));
}

// The rows bracket each minimum. H.264 with 4:2:0 or BGR0 input passes at 3.0 and fails at 2.1;
// 4:4:4 input fails at 3.0 and passes at 5.2. HEVC fails at 5.1 and passes at 5.2, so the minor
// number has to count too.
TEST_F(NvencLoading, CapabilityMinimumsDependOnCodecAndInputFormat) {
    struct Case {
        const LibraryCodec* codec;
        AVPixelFormat format;
        int major, minor;
        bool capable;
    } cases[] = {
        {&NvencH264Codec, AV_PIX_FMT_YUV420P, 3, 0, true},  {&NvencH264Codec, AV_PIX_FMT_NV12, 3, 0, true},
        {&NvencH264Codec, AV_PIX_FMT_BGR0, 3, 0, true},     {&NvencH264Codec, AV_PIX_FMT_YUV444P, 3, 0, false},
        {&NvencH264Codec, AV_PIX_FMT_YUV444P, 5, 2, true},  {&NvencH264Codec, AV_PIX_FMT_YUV420P, 2, 1, false},
        {&NvencHevcCodec, AV_PIX_FMT_YUV420P, 3, 0, false}, {&NvencHevcCodec, AV_PIX_FMT_YUV420P, 5, 1, false},
        {&NvencHevcCodec, AV_PIX_FMT_YUV420P, 5, 2, true},  {&NvencHevcCodec, AV_PIX_FMT_YUV444P, 5, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec->name) + " " + av_get_pix_fmt_name(c.format) + " " +
                     std::to_string(c.major) + "." + std::to_string(c.minor));
        nvsi_reset();
        LogRecorder::Clear();
        const NvsiDevice device = {"GPU", c.major, c.minor};
        nvsi_set_devices(&device, 1);
        NvencContext ctx(c.codec);
        ctx->pix_fmt = c.format;
        EXPECT_EQ(NvencLoadEncodeApi(ctx.get()), c.capable ? 1 : 0);
        if (c.capable) {
            EXPECT_EQ(ctx.state()->dl_fn.capable_count, 1);
            NvencUnload(ctx.get());
        } else {
            // A device was found but is too old, which is reported differently from finding no
            // CUDA device at all.
            EXPECT_EQ(LogRecorder::Errors(), "No NVENC capable devices found\n");
            EXPECT_TRUE(LogRecorder::Has(AV_LOG_FATAL, "No NVENC capable devices found\n"));
        }
        // A failed load keeps nothing loaded.
        ExpectNothingHeld();
        EXPECT_EQ(ctx.state()->dl_fn.cuda_module, nullptr);
    }
}

TEST_F(NvencLoading, OnlyCapableDevicesAreRecordedInEnumerationOrderAtMostSixteen) {
    const NvsiDevice devices[] = {{"Old GPU", 2, 1}, {"New GPU", 6, 1}, {"Slow GPU", 3, 5}, {"Big GPU", 8, 6}};
    nvsi_set_devices(devices, 4);
    {
        // HEVC makes the third device matter: 3.5 would be enough for H.264 with 4:2:0 input but
        // lies below the 5.2 that HEVC needs.
        NvencContext ctx(&NvencHevcCodec);
        ASSERT_EQ(NvencLoadEncodeApi(ctx.get()), 1);
        const NvencDriverFunctions& fn = ctx.state()->dl_fn;
        ASSERT_EQ(fn.capable_count, 2);
        // The list holds CUDA device numbers, not positions among the capable ones. Devices 0 and
        // 2 are skipped, so its entries are 1 and 3.
        EXPECT_EQ(fn.capable_devices[0], 1);
        EXPECT_EQ(fn.capable_devices[1], 3);
        EXPECT_TRUE(LogRecorder::Has(AV_LOG_VERBOSE, "4 CUDA capable devices found\n"));
        EXPECT_TRUE(
            LogRecorder::Has(AV_LOG_VERBOSE, "[ GPU #0 - < Old GPU > has Compute SM 2.1, NVENC Not Available ]\n"));
        EXPECT_TRUE(
            LogRecorder::Has(AV_LOG_VERBOSE, "[ GPU #2 - < Slow GPU > has Compute SM 3.5, NVENC Not Available ]\n"));
        EXPECT_TRUE(LogRecorder::Has(AV_LOG_VERBOSE, "[ GPU #3 - < Big GPU > has Compute SM 8.6, NVENC Available ]\n"));
        NvencUnload(ctx.get());
    }

    // Twenty devices with the first too old leave 19 capable ones, three more than the list takes.
    // It must end up with devices 1 to 16 and drop 17 to 19 without failing the load.
    std::vector<NvsiDevice> many(20, NvsiDevice{"GPU", 7, 0});
    many[0] = {"Old GPU", 1, 0};
    nvsi_set_devices(many.data(), static_cast<int>(many.size()));
    NvencContext ctx(&NvencH264Codec);
    ASSERT_EQ(NvencLoadEncodeApi(ctx.get()), 1);
    EXPECT_EQ(ctx.state()->dl_fn.capable_count, 16);
    EXPECT_EQ(ctx.state()->dl_fn.capable_devices[0], 1);
    EXPECT_EQ(ctx.state()->dl_fn.capable_devices[15], 16);
    NvencUnload(ctx.get());
}

// A failed call is logged as its own source text and the result in hexadecimal, so 101 appears as
// 0x65. Result 999 is the exception and gives the driver-updated message, whichever of the calls
// returned it.
TEST_F(NvencLoading, FailedCudaCallsAreLoggedAndReleaseTheModule) {
    struct Case {
        NvsiCall call;
        int result;
        const char* message;
    } cases[] = {
        {NVSI_CU_INIT, 999, kDriverUpdated},
        {NVSI_CU_INIT, 3, ">> dl_fn->cu_init(0) - failed with error code 0x3\n"},
        {NVSI_CU_DEVICE_GET_COUNT, 999, kDriverUpdated},
        {NVSI_CU_DEVICE_GET_COUNT, 0x2c, ">> dl_fn->cu_device_get_count(&device_count) - failed with error code 0x2c\n"},
        {NVSI_CU_DEVICE_GET, 101, ">> dl_fn->cu_device_get(&cu_device, i) - failed with error code 0x65\n"},
        {NVSI_CU_DEVICE_GET_NAME, 999, kDriverUpdated},
        {NVSI_CU_DEVICE_GET_NAME, 1,
         ">> dl_fn->cu_device_get_name(gpu_name, sizeof(gpu_name), cu_device) - failed with error code 0x1\n"},
        {NVSI_CU_DEVICE_COMPUTE_CAPABILITY, 999, kDriverUpdated},
        {NVSI_CU_DEVICE_COMPUTE_CAPABILITY, 2,
         ">> dl_fn->cu_device_compute_capability(&smmajor, &smminor, cu_device) - failed with error code 0x2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        nvsi_reset();
        LogRecorder::Clear();
        nvsi_fail(c.call, 1, 0, c.result);
        NvencContext ctx(&NvencH264Codec);
        EXPECT_EQ(NvencLoadEncodeApi(ctx.get()), 0);
        // The whole error text is the one line, also for 999 (no ">> ..." line besides).
        EXPECT_EQ(LogRecorder::Errors(), c.message);
        EXPECT_TRUE(LogRecorder::Has(AV_LOG_FATAL, c.message));
        EXPECT_EQ(ctx.state()->dl_fn.capable_count, 0);
        // The device scan comes before the NVENC instance is created, so a CUDA failure must end
        // the load without reaching that step.
        EXPECT_EQ(nvsi_call_count(NVSI_CREATE_INSTANCE), 0);
        ExpectNothingHeld();
    }
}

TEST_F(NvencLoading, AFailureOnTheSecondDeviceEndsTheWholeScan) {
    const NvsiDevice devices[] = {{"A", 7, 0}, {"B", 7, 0}};
    nvsi_set_devices(devices, 2);
    // The first device passes its check and the second query fails with 7.
    nvsi_fail(NVSI_CU_DEVICE_COMPUTE_CAPABILITY, 2, 1, 7);
    NvencContext ctx(&NvencH264Codec);
    EXPECT_EQ(NvencLoadEncodeApi(ctx.get()), 0);
    // Device A was capable, yet the count is back to 0: a broken scan must not leave a partial
    // list that a later step could choose from.
    EXPECT_EQ(ctx.state()->dl_fn.capable_count, 0);
    EXPECT_TRUE(LogRecorder::Contains("failed with error code 0x7"));
}

TEST_F(NvencLoading, NoDeviceOrAnUnknownCodecFailsWithItsMessage) {
    // With no device at all the message names CUDA; the NVENC wording is for devices that exist
    // but do not qualify.
    nvsi_set_devices(nullptr, 0);
    {
        NvencContext ctx(&NvencH264Codec);
        EXPECT_EQ(NvencLoadEncodeApi(ctx.get()), 0);
        EXPECT_EQ(LogRecorder::Errors(), "No CUDA capable devices found\n");
    }
    ExpectNothingHeld();

    // Clears the first half's calls and log lines, so the checks below cover only the second load.
    nvsi_reset();
    LogRecorder::Clear();
    NvencContext ctx(&NvencH264Codec);
    // The codec record stays H.264 and only the context's codec_id changes, which shows that the
    // loader decides by the context.
    ctx->codec_id = AV_CODEC_ID_MPEG4;
    EXPECT_EQ(NvencLoadEncodeApi(ctx.get()), 0);
    EXPECT_EQ(LogRecorder::Errors(), "Unknown codec name\n");
    // The codec is checked before CUDA is initialised, so an unknown one costs no driver call.
    EXPECT_EQ(nvsi_call_count(NVSI_CU_INIT), 0);
}

// The rows follow the load step by step: the CUDA module, its symbols, the NVENC module, its two
// entry points, and the creation of the instance. From "cuda-only" on, CUDA has already loaded
// when the failure comes, so the later step must release it as well.
TEST_F(NvencLoading, MissingModulesAndEntryPointsLeaveNothingLoaded) {
    struct Case {
        const char* variant;
        int createResult;  // scripted result of NvEncodeAPICreateInstance, 0 for none
        const char* message;
    } cases[] = {
        {"empty", 0, "Failed loading CUDA library\n"},
        {"no-cuda-symbol", 0, "Failed loading cuCtxDestroy_v2 from CUDA library\n"},
        {"cuda-only", 0, "Failed loading the nvenc library\n"},
        {"no-nvenc-entry", 0, "Failed to load nvenc entrypoint\n"},
        {"no-version-entry", 0, "Failed to load nvenc entrypoint\n"},
        {"driver", 10, "Failed to create nvenc instance (10)\n"},
        {"driver", 15, "Failed to create nvenc instance (15)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variant) + ": " + c.message);
        nvsi_reset();
        LogRecorder::Clear();
        nvtest::UseDriver(c.variant);
        // The status of a failed creation is logged in decimal, as 10 and 15, while CUDA results
        // are logged in hexadecimal.
        if (c.createResult) nvsi_fail(NVSI_CREATE_INSTANCE, 1, 0, c.createResult);
        NvencContext ctx(&NvencHevcCodec);
        EXPECT_EQ(NvencLoadEncodeApi(ctx.get()), 0);
        EXPECT_EQ(LogRecorder::Errors(), c.message);
        EXPECT_TRUE(LogRecorder::Has(AV_LOG_FATAL, c.message));
        EXPECT_EQ(ctx.state()->dl_fn.cuda_module, nullptr);
        EXPECT_EQ(ctx.state()->dl_fn.nvenc_module, nullptr);
        // A null function pointer shows that the whole table was cleared, not only the two module
        // handles.
        EXPECT_EQ(ctx.state()->dl_fn.cu_init, nullptr);
        ExpectNothingHeld();
    }
}

// The driver is asked for the newest interface it supports before it sees any record:
// one older than the interface the records are laid out for would misread them.
TEST_F(NvencLoading, ADriverOlderThanTheInterfaceIsRefusedBeforeItSeesARecord) {
    // The version holds the major number above the low four bits and the minor number in them:
    // 0xB0 is 11.0, 0xB1 is 11.1 and 0xC0 is 12.0. The needed 11.1 and the newer 12.0 load, while
    // 11.0 is refused although only its minor number is too low. The row with a failing query
    // reports 0xB1, so its refusal comes from the query's result and not from the version.
    struct Case {
        uint32_t maxVersion;
        int queryResult;  // scripted result of NvEncodeAPIGetMaxSupportedVersion, 0 for none
        const char* message;  // nullptr: the load succeeds
    } cases[] = {
        {0xB0, 0,
         "The NVIDIA driver supports NVENC interface 11.0 at most, but 11.1 is needed. The NVIDIA driver has been "
         "updated. Please restart the brix and the game\n"},
        {0x60, 0,
         "The NVIDIA driver supports NVENC interface 6.0 at most, but 11.1 is needed. The NVIDIA driver has been "
         "updated. Please restart the brix and the game\n"},
        {0xB1, NV_ENC_ERR_INVALID_PTR, "Failed to query the nvenc interface version (6)\n"},
        {0xB1, 0, nullptr},
        {0xC0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.maxVersion >> 4) + "." + std::to_string(c.maxVersion & 15));
        nvsi_reset();
        LogRecorder::Clear();
        nvsi_set_max_version(c.maxVersion);
        if (c.queryResult) nvsi_fail(NVSI_GET_MAX_VERSION, 1, 0, c.queryResult);
        NvencContext ctx(&NvencH264Codec);
        EXPECT_EQ(NvencLoadEncodeApi(ctx.get()), c.message ? 0 : 1);
        // The query is made once, whether the load then goes on or stops.
        EXPECT_EQ(nvsi_call_count(NVSI_GET_MAX_VERSION), 1);
        if (c.message) {
            EXPECT_EQ(LogRecorder::Errors(), c.message);
            EXPECT_TRUE(LogRecorder::Has(AV_LOG_FATAL, c.message));
            // Creating the instance would hand the driver the function list, the first versioned
            // record, so a refusal must come before it.
            EXPECT_EQ(nvsi_call_count(NVSI_CREATE_INSTANCE), 0);
            EXPECT_EQ(ctx.state()->dl_fn.nvenc_module, nullptr);
            EXPECT_EQ(ctx.state()->dl_fn.cuda_module, nullptr);
        } else {
            EXPECT_EQ(LogRecorder::Errors(), "");
            EXPECT_EQ(nvsi_call_count(NVSI_CREATE_INSTANCE), 1);
            NvencUnload(ctx.get());
        }
        ExpectNothingHeld();
    }
}

// Loading CUDA alone is a valid state of its own. NvencUnload must cope with an NVENC module that
// was never loaded and still release the CUDA one.
TEST_F(NvencLoading, UnloadWithOnlyCudaLoadedStillFreesIt) {
    NvencContext ctx(&NvencH264Codec);
    ASSERT_EQ(NvencLoadCuda(ctx.get()), 1);
    EXPECT_EQ(nvsi_counters()->cudaModuleLoaded, 1);
    EXPECT_EQ(NvencLoadCuda(ctx.get()), 1);  // already loaded: nothing more
    NvencUnload(ctx.get());
    EXPECT_TRUE(LogRecorder::Has(AV_LOG_VERBOSE, "Nvenc unloaded\n"));
    // Result 0 counts as success and gives 1, even with the modules unloaded again.
    EXPECT_EQ(NvencCheckCudaResult(ctx.get(), 0, "anything"), 1);
}

// Both encoders load the same modules. Unloading one must drop only its own references, so the
// modules stay loaded and the other's function list stays filled until it unloads too.
TEST_F(NvencLoading, TwoEncodersHoldTheirOwnModuleReferences) {
    NvencContext h264(&NvencH264Codec);
    NvencContext hevc(&NvencHevcCodec);
    ASSERT_EQ(NvencLoadEncodeApi(h264.get()), 1);
    ASSERT_EQ(NvencLoadEncodeApi(hevc.get()), 1);
    NvencUnload(h264.get());
    EXPECT_EQ(nvsi_counters()->cudaModuleLoaded, 1);
    EXPECT_EQ(nvsi_counters()->nvencModuleLoaded, 1);
    EXPECT_NE(hevc.state()->dl_fn.nvenc_api.nvEncOpenEncodeSessionEx, nullptr);
    NvencUnload(hevc.get());
}

// The requested number is checked against the count of capable devices, not against CUDA's
// numbering. "New GPU" is CUDA device 1, but it is the only capable one, so the only number in
// range is 0 and a request for 1 fails.
TEST_F(NvencLoading, ARequestedGpuBeyondTheCapableOnesFailsTheOpen) {
    const NvsiDevice devices[] = {{"Old GPU", 2, 0}, {"New GPU", 6, 1}};
    nvsi_set_devices(devices, 2);
    NvencContext ctx(&NvencH264Codec);
    ASSERT_EQ(ctx.encoder().SetOption("gpu", "1"), 0);
    EXPECT_EQ(ctx.encoder().Open(), AVERROR(EINVAL));
    EXPECT_EQ(LogRecorder::Errors(), "Requested GPU 1, but only 1 GPUs are available!\n");
    EXPECT_TRUE(LogRecorder::Has(AV_LOG_FATAL, "Requested GPU 1, but only 1 GPUs are available!\n"));
    // The number is checked before a CUDA context is created, so the failed open has none to
    // destroy.
    EXPECT_EQ(nvsi_call_count(NVSI_CU_CTX_CREATE), 0);
    // The line the instance appends to its next report names the codec and the cause.
    wchar_t line[kLastErrorLineChars];
    CopyLastErrorLine(line, kLastErrorLineChars);
    std::wstring captured = line;
    // The text between "@ " and "]" differs from run to run, so the start and the end of the line
    // are checked separately. With position 0, rfind looks only at the beginning, which makes this
    // a test for the prefix.
    EXPECT_EQ(captured.rfind(L"[brix_nvenc_h264 @ ", 0), 0u) << testsupport::Narrow(captured);
    EXPECT_NE(captured.find(L"] Requested GPU 1, but only 1 GPUs are available!\n"), std::wstring::npos);
}
