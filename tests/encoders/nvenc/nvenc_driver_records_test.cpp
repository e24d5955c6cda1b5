// The driver's records as the encoder hands them over: the stand-in, like the driver,
// fills the whole published function list and refuses a record whose version word is
// not the one of the interface, or whose reserved tail is not clear (what a record
// shorter than the published one looks like to the driver).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/NvencTestSupport.h"
#include "encoders/nvenc/NvencLoader.h"

namespace {

using nvtest::LogRecorder;
using nvtest::NvencContext;

class NvencDriverRecords : public nvtest::NvencDriverTest {};

// The version word a record of interface 6.0 carried for the same structure version.
uint32_t OlderInterfaceWord(uint32_t word) { return (word & 0xF0FF0000u) | 6u; }

// Storage for one record of the published size. Built "short", only its first `bytes`
// are the caller's and the rest is whatever lies behind them in memory.
template <typename Record>
struct Crafted {
    alignas(Record) unsigned char bytes[sizeof(Record)];

    Crafted(uint32_t version, size_t ownBytes) {
        std::memset(bytes, 0, sizeof bytes);
        if (ownBytes < sizeof bytes) std::memset(bytes + ownBytes, 0xA5, sizeof bytes - ownBytes);
        std::memcpy(bytes, &version, sizeof version);
    }
    Record* get() { return reinterpret_cast<Record*>(bytes); }
};

// The size of a record the way an older layout would have it: the first 64 bytes.
constexpr size_t kShortRecordBytes = 64;

}  // namespace

TEST_F(NvencDriverRecords, TheDriverFillsTheWholePublishedFunctionList) {
    NvencContext ctx(&NvencH264Codec);
    ASSERT_EQ(NvencLoadEncodeApi(ctx.get()), 1) << LogRecorder::Errors();
    const NV_ENCODE_API_FUNCTION_LIST& list = ctx.state()->dl_fn.nvenc_api;
    // Every entry from the first to the last one the interface defines.
    const size_t first = offsetof(NV_ENCODE_API_FUNCTION_LIST, nvEncOpenEncodeSession);
    const size_t end = offsetof(NV_ENCODE_API_FUNCTION_LIST, reserved2);
    const size_t unused = offsetof(NV_ENCODE_API_FUNCTION_LIST, reserved1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&list);
    int entries = 0;
    for (size_t at = first; at < end; at += sizeof(void*)) {
        void* entry = nullptr;
        std::memcpy(&entry, bytes + at, sizeof entry);
        if (at == unused) {
            EXPECT_EQ(entry, nullptr);
            continue;
        }
        EXPECT_NE(entry, nullptr) << "entry at offset " << at;
        ++entries;
    }
    EXPECT_EQ(entries, 40);
    for (void* reserved : list.reserved2) ASSERT_EQ(reserved, nullptr);

    // The entry point itself takes only the list of this interface, cleared.
    auto create = reinterpret_cast<NvEncodeAPICreateInstanceFn>(
        platform::ModuleSymbol(ctx.state()->dl_fn.nvenc_module, kNvencCreateInstanceName));
    ASSERT_NE(create, nullptr);
    Crafted<NV_ENCODE_API_FUNCTION_LIST> older(OlderInterfaceWord(NV_ENCODE_API_FUNCTION_LIST_VER),
                                               sizeof(NV_ENCODE_API_FUNCTION_LIST));
    EXPECT_EQ(create(older.get()), NV_ENC_ERR_INVALID_VERSION);
    // A list of the 6.0 era was 15 entries long.
    Crafted<NV_ENCODE_API_FUNCTION_LIST> shortList(NV_ENCODE_API_FUNCTION_LIST_VER, 8 + 15 * sizeof(void*));
    EXPECT_EQ(create(shortList.get()), NV_ENC_ERR_INVALID_PARAM);
    EXPECT_EQ(create(nullptr), NV_ENC_ERR_INVALID_PTR);
    NvencUnload(ctx.get());
}

TEST_F(NvencDriverRecords, EveryRecordWithAnotherVersionWordOrAShortLayoutIsRefused) {
    NvencContext ctx(&NvencH264Codec);
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ASSERT_EQ(ctx.encoder().Open(), 0) << LogRecorder::Errors();
    NvencState* state = ctx.state();
    NV_ENCODE_API_FUNCTION_LIST& api = state->dl_fn.nvenc_api;
    void* encoder = state->encoder;
    void* input = state->input_slots[0].buffer;
    void* output = state->output_slots[0].bitstream;

    struct Case {
        const char* record;
        uint32_t version;
        // Calls the driver with a record built with this version word, of which only the
        // first `ownBytes` are set by the caller.
        std::function<NVENCSTATUS(uint32_t version, size_t ownBytes)> call;
    };
    NVENC_LEGACY_NAMES_BEGIN
    const GUID preset = NV_ENC_PRESET_HQ_GUID;
    NVENC_LEGACY_NAMES_END
    const Case cases[] = {
        {"open-session", NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER,
         [&](uint32_t v, size_t own) {
             Crafted<NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS> r(v, own);
             r.get()->deviceType = NV_ENC_DEVICE_TYPE_CUDA;
             r.get()->device = state->cu_context;
             r.get()->apiVersion = NVENCAPI_VERSION;
             void* session = nullptr;
             NVENCSTATUS status = api.nvEncOpenEncodeSessionEx(r.get(), &session);
             if (status == NV_ENC_SUCCESS) api.nvEncDestroyEncoder(session);
             return status;
         }},
        {"preset configuration", NV_ENC_PRESET_CONFIG_VER,
         [&](uint32_t v, size_t own) {
             Crafted<NV_ENC_PRESET_CONFIG> r(v, own);
             r.get()->presetCfg.version = NV_ENC_CONFIG_VER;
             return api.nvEncGetEncodePresetConfig(encoder, NV_ENC_CODEC_H264_GUID, preset, r.get());
         }},
        {"initialisation", NV_ENC_INITIALIZE_PARAMS_VER,
         [&](uint32_t v, size_t own) {
             Crafted<NV_ENC_INITIALIZE_PARAMS> r(v, own);
             r.get()->encodeConfig = &state->encode_config;
             return api.nvEncInitializeEncoder(encoder, r.get());
         }},
        {"configuration", NV_ENC_CONFIG_VER,
         [&](uint32_t v, size_t own) {
             Crafted<NV_ENC_CONFIG> config(v, own);
             NV_ENC_INITIALIZE_PARAMS init = state->init_params;
             init.encodeConfig = config.get();
             return api.nvEncInitializeEncoder(encoder, &init);
         }},
        {"input buffer", NV_ENC_CREATE_INPUT_BUFFER_VER,
         [&](uint32_t v, size_t own) {
             Crafted<NV_ENC_CREATE_INPUT_BUFFER> r(v, own);
             return api.nvEncCreateInputBuffer(encoder, r.get());
         }},
        {"bitstream buffer", NV_ENC_CREATE_BITSTREAM_BUFFER_VER,
         [&](uint32_t v, size_t own) {
             Crafted<NV_ENC_CREATE_BITSTREAM_BUFFER> r(v, own);
             return api.nvEncCreateBitstreamBuffer(encoder, r.get());
         }},
        {"input lock", NV_ENC_LOCK_INPUT_BUFFER_VER,
         [&](uint32_t v, size_t own) {
             Crafted<NV_ENC_LOCK_INPUT_BUFFER> r(v, own);
             r.get()->inputBuffer = input;
             return api.nvEncLockInputBuffer(encoder, r.get());
         }},
        {"bitstream lock", NV_ENC_LOCK_BITSTREAM_VER,
         [&](uint32_t v, size_t own) {
             Crafted<NV_ENC_LOCK_BITSTREAM> r(v, own);
             r.get()->outputBitstream = output;
             return api.nvEncLockBitstream(encoder, r.get());
         }},
        {"sequence parameters", NV_ENC_SEQUENCE_PARAM_PAYLOAD_VER,
         [&](uint32_t v, size_t own) {
             Crafted<NV_ENC_SEQUENCE_PARAM_PAYLOAD> r(v, own);
             return api.nvEncGetSequenceParams(encoder, r.get());
         }},
        {"picture", NV_ENC_PIC_PARAMS_VER,
         [&](uint32_t v, size_t own) {
             Crafted<NV_ENC_PIC_PARAMS> r(v, own);
             return api.nvEncEncodePicture(encoder, r.get());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(c.call(OlderInterfaceWord(c.version), SIZE_MAX), NV_ENC_ERR_INVALID_VERSION);
        EXPECT_EQ(c.call(c.version ^ 0x00010000u, SIZE_MAX), NV_ENC_ERR_INVALID_VERSION);
        EXPECT_EQ(c.call(c.version, kShortRecordBytes), NV_ENC_ERR_INVALID_PARAM);
    }
    // Handles the driver did not hand out are refused as well.
    int notAHandle = 0;
    EXPECT_EQ(api.nvEncDestroyInputBuffer(encoder, &notAHandle), NV_ENC_ERR_INVALID_PTR);
    EXPECT_EQ(api.nvEncUnlockBitstream(encoder, &notAHandle), NV_ENC_ERR_INVALID_PTR);
    EXPECT_EQ(api.nvEncDestroyEncoder(&notAHandle), NV_ENC_ERR_INVALID_ENCODERDEVICE);
    // None of it changed what the encoder holds: it still encodes and closes cleanly.
    EXPECT_EQ(nvsi_counters()->sessions, 1);
    EXPECT_EQ(nvsi_counters()->inputBuffers, 4);
    EXPECT_EQ(nvsi_counters()->inputLocks, 0);
    EXPECT_EQ(nvsi_counters()->bitstreamLocks, 0);
    std::vector<nvtest::EncodedPacket> packets;
    for (int i = 0; i < 3; ++i) {
        FramePtr frame = nvtest::MakeFrame(ctx->pix_fmt, ctx->width, ctx->height, i);
        EXPECT_EQ(nvtest::EncodeCall(ctx, frame.get(), &packets), 0);
    }
    EXPECT_EQ(packets.size(), 1u);
    ctx.encoder().Close();
}
