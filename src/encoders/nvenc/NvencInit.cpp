/*
 * Opens, configures and closes an NVENC session for a libavcodec context, keeping everything it
 * acquires in the NvencState behind priv_data. NvencInit loads the driver functions, creates a
 * CUDA context, opens the session on it, starts from the preset's configuration and lays the
 * context's settings and the codec options over that. Only then does it initialise the encoder,
 * create the buffer slots and, for a global header, fetch the parameter sets. The helpers write
 * into the shared encode_config, so their calls must come after the preset has been copied there
 * and before the encoder is initialised. ReleaseEncoder undoes the work for both a failed
 * NvencInit and NvencClose.
 */
#include "encoders/nvenc/NvencInit.h"

#include <cstring>

extern "C" {
#include <libavutil/common.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/rational.h>
}

#include "encoders/QuantiserHelpers.h"
#include "encoders/nvenc/NvencCodecs.h"
#include "encoders/nvenc/NvencLoader.h"
#include "encoders/nvenc/NvencLog.h"
#include "encoders/nvenc/NvencQueue.h"
#include "encoders/nvenc/NvencState.h"

namespace {

const char kDriverUpdated[] = "The NVIDIA driver has been updated. Please restart the brix and the game\n";

// Releases what a set-up got as far as: the buffers of the first `slots` slots, the
// slot arrays, the driver encoder, the CUDA context and the modules.
void ReleaseEncoder(AVCodecContext* context, int slots) {
    auto* state = static_cast<NvencState*>(context->priv_data);
    NV_ENCODE_API_FUNCTION_LIST& api = state->dl_fn.nvenc_api;
    // The order matters: the buffers belong to the session, the session runs on the CUDA context,
    // and the calls that destroy them live in the modules, so each goes before what it depends on.
    if (state->encoder) {
        for (int i = 0; i < slots; ++i) {
            // The handles are tested one by one because the last counted slot may have an input
            // buffer but no bitstream.
            if (state->input_slots && state->input_slots[i].buffer)
                api.nvEncDestroyInputBuffer(state->encoder, state->input_slots[i].buffer);
            if (state->output_slots && state->output_slots[i].bitstream)
                api.nvEncDestroyBitstreamBuffer(state->encoder, state->output_slots[i].bitstream);
        }
    }
    // av_freep accepts a pointer that is already null and leaves null behind, so it does not
    // matter whether the arrays were ever allocated.
    av_freep(&state->input_slots);
    av_freep(&state->output_slots);
    state->surface_count = 0;
    if (state->encoder) api.nvEncDestroyEncoder(state->encoder);
    state->encoder = nullptr;
    if (state->cu_context) state->dl_fn.cu_ctx_destroy(state->cu_context);
    state->cu_context = nullptr;
    NvencUnload(context);
}

// Display aspect ratio of the picture: the sample aspect ratio applied to its size,
// with the 44:45 correction of 720-wide standard-definition pictures.
void SetDisplayAspect(AVCodecContext* context, NV_ENC_INITIALIZE_PARAMS& init) {
    // The plain size stands as the ratio when the sample aspect ratio is unset (0 in either term)
    // or square.
    int darWidth = context->width, darHeight = context->height;
    const AVRational sar = context->sample_aspect_ratio;
    if (sar.num > 0 && sar.den > 0 && sar.num != sar.den)
        av_reduce(&darWidth, &darHeight, static_cast<int64_t>(context->width) * sar.num,
                  static_cast<int64_t>(context->height) * sar.den, 1024 * 1024);
    // Works on the result of the step above, not on the raw size. With square samples 720x480
    // gives 720*44 : 480*45, which reduces to 22:15.
    if (context->width == 720 && (context->height == 480 || context->height == 576))
        av_reduce(&darWidth, &darHeight, static_cast<int64_t>(darWidth) * 44, static_cast<int64_t>(darHeight) * 45,
                  1024 * 1024);
    init.darWidth = static_cast<uint32_t>(darWidth);
    init.darHeight = static_cast<uint32_t>(darHeight);
}

// Gives the three picture types one quantiser; serves the constant value as well as the lower and
// upper bounds.
void SetQp(NV_ENC_QP& qp, uint32_t value) { qp.qpInterP = qp.qpInterB = qp.qpIntra = value; }

// Chooses the rate control by precedence: lossless, then CBR, then a constant quantiser, then VBR
// with or without quantiser bounds. The first match wins, so a CBR request ignores global_quality,
// qmin and qmax. It expects two_pass to be settled already (not negative), since any nonzero value
// counts as two passes here.
void SetRateControl(AVCodecContext* context, NvencState* state, bool lossless, bool h264) {
    NV_ENC_RC_PARAMS& rc = state->encode_config.rcParams;
    // This is one member of a union shared with the HEVC settings; writing through it for an HEVC
    // stream would overwrite those, hence the h264 tests below.
    NV_ENC_CONFIG_H264& h = state->encode_config.encodeCodecConfig.h264Config;
    if (lossless) {
        rc.rateControlMode = NV_ENC_PARAMS_RC_CONSTQP;
        if (h264) h.qpPrimeYZeroTransformBypassFlag = 1;
        SetQp(rc.constQP, 0);
        // The bounds have no meaning with a constant quantiser, so the context is told that none
        // are in force.
        context->qmin = context->qmax = -1;
        return;
    }
    if (state->cbr) {
        if (state->two_pass == 0) {
            rc.rateControlMode = NV_ENC_PARAMS_RC_CBR;
        } else {
            rc.rateControlMode = NV_ENC_PARAMS_RC_2_PASS_QUALITY;
            if (h264) {
                h.adaptiveTransformMode = NV_ENC_H264_ADAPTIVE_TRANSFORM_ENABLE;
                h.fmoMode = NV_ENC_H264_FMO_DISABLE;
            }
        }
        return;
    }
    if (context->global_quality > 0) {
        rc.rateControlMode = NV_ENC_PARAMS_RC_CONSTQP;
        // The value is the quantiser itself, with no lambda scaling: a global_quality of 20
        // encodes all picture types at 20.
        SetQp(rc.constQP, static_cast<uint32_t>(context->global_quality));
        context->qmin = context->qmax = -1;
        return;
    }
    int pQp;
    // Both bounds must be given; if either is negative, neither is used.
    if (context->qmin >= 0 && context->qmax >= 0) {
        rc.rateControlMode = state->two_pass ? NV_ENC_PARAMS_RC_2_PASS_VBR : NV_ENC_PARAMS_RC_VBR_MINQP;
        rc.enableMinQP = rc.enableMaxQP = 1;
        SetQp(rc.minQP, static_cast<uint32_t>(context->qmin));
        SetQp(rc.maxQP, static_cast<uint32_t>(context->qmax));
        if (state->two_pass && h264) {
            h.adaptiveTransformMode = NV_ENC_H264_ADAPTIVE_TRANSFORM_ENABLE;
            h.fmoMode = NV_ENC_H264_FMO_DISABLE;
        }
        // The starting P quantiser lies a quarter of the way up the range: qmin 18 and qmax 30
        // give (54 + 30) / 4 = 21.
        pQp = (3 * context->qmin + context->qmax) / 4;
    } else {
        rc.rateControlMode = state->two_pass ? NV_ENC_PARAMS_RC_2_PASS_VBR : NV_ENC_PARAMS_RC_VBR;
        pQp = 26;
    }
    // Reached only by the VBR modes, since the lossless, CBR and constant-quantiser branches have
    // returned.
    rc.enableInitialRCQP = 1;
    rc.initialRCQP.qpInterP = static_cast<uint32_t>(pQp);
    if (context->i_quant_factor != 0.0f && context->b_quant_factor != 0.0f) {
        double intra = static_cast<double>(QpFactorAbs(context->i_quant_factor)) * pQp + context->i_quant_offset;
        double interB = static_cast<double>(QpFactorAbs(context->b_quant_factor)) * pQp + context->b_quant_offset;
        // Clamped while still signed, because a large negative offset would otherwise turn into a
        // huge unsigned quantiser.
        rc.initialRCQP.qpIntra = static_cast<uint32_t>(ClampQp(static_cast<int>(intra)));
        rc.initialRCQP.qpInterB = static_cast<uint32_t>(ClampQp(static_cast<int>(interB)));
    } else {
        rc.initialRCQP.qpIntra = rc.initialRCQP.qpInterB = static_cast<uint32_t>(pQp);
    }
}

// The HEVC part of the configuration; 0 or AVERROR(EINVAL).
int SetHevcConfig(AVCodecContext* context, NvencState* state, bool globalHeader) {
    // Valid only for an HEVC session, as this union member shares its memory with the H.264
    // settings.
    NV_ENC_CONFIG_HEVC& v = state->encode_config.encodeCodecConfig.hevcConfig;
    state->encode_config.profileGUID = NV_ENC_HEVC_PROFILE_MAIN_GUID;
    v.sliceMode = 3;
    v.sliceModeData = 1;
    // The parameter sets travel one way or the other: in the extradata that SetGlobalHeader fills,
    // or repeated within the stream.
    v.disableSPSPPS = globalHeader ? 1 : 0;
    v.repeatSPSPPS = globalHeader ? 0 : 1;
    context->profile = FF_PROFILE_HEVC_MAIN;
    // Without a level option this stays 0, with which NVENC selects the level itself.
    uint32_t level = 0;
    if (state->level && NvencStringToValue(context, NvencHevcLevels, state->level, &level) < 0) {
        NvencLog(context, AV_LOG_FATAL,
                 "Level \"%s\" is unknown! Supported levels: auto, 1, 2, 2.1, 3, 3.1, 4, 4.1, 5, 5.1, 5.2, 6, 6.1, "
                 "6.2\n",
                 state->level);
        return AVERROR(EINVAL);
    }
    v.level = level;
    // Without a tier option the preset's tier is kept, unlike the level, which is written in
    // either case.
    if (state->tier) {
        uint32_t tier = 0;
        if (NvencStringToValue(context, NvencHevcTierNames, state->tier, &tier) < 0) {
            NvencLog(context, AV_LOG_FATAL, "Tier \"%s\" is unknown! Supported tiers: main, high\n", state->tier);
            return AVERROR(EINVAL);
        }
        v.tier = tier;
    }
    return 0;
}

// The H.264 part of the configuration; 0 or AVERROR(EINVAL).
int SetH264Config(AVCodecContext* context, NvencState* state, bool globalHeader) {
    NV_ENC_CONFIG_H264& h = state->encode_config.encodeCodecConfig.h264Config;
    NV_ENC_CONFIG_H264_VUI_PARAMETERS& vui = h.h264VUIParameters;
    vui.videoSignalTypePresentFlag = 1;
    vui.colourDescriptionPresentFlag = 1;
    // libavutil numbers its matrix, primaries and transfer constants as the H.264 tables do, so a
    // cast is enough; BT.709 is 1 in both.
    vui.colourMatrix = static_cast<uint32_t>(context->colorspace);
    vui.colourPrimaries = static_cast<uint32_t>(context->color_primaries);
    vui.transferCharacteristics = static_cast<uint32_t>(context->color_trc);
    vui.videoFullRangeFlag = context->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    h.sliceMode = 3;
    h.sliceModeData = 1;
    h.disableSPSPPS = globalHeader ? 1 : 0;
    h.repeatSPSPPS = globalHeader ? 0 : 1;

    GUID& profile = state->encode_config.profileGUID;
    // A profile named in the options wins over the number in the context.
    if (state->profile) {
        const NvencProfileName* p = NvencFindH264Profile(state->profile);
        if (p == nullptr) {
            NvencLog(context, AV_LOG_FATAL, "Profile \"%s\" is unknown! Supported profiles: high, main, baseline\n",
                     state->profile);
            return AVERROR(EINVAL);
        }
        profile = *p->profile;
        // Written back because the chroma format below is decided from context->profile, not from
        // the GUID.
        context->profile = p->number;
    } else {
        switch (context->profile) {
            case FF_PROFILE_UNKNOWN:
            case FF_PROFILE_H264_HIGH: profile = NV_ENC_H264_PROFILE_HIGH_GUID; break;
            case FF_PROFILE_H264_BASELINE: profile = NV_ENC_H264_PROFILE_BASELINE_GUID; break;
            case FF_PROFILE_H264_MAIN: profile = NV_ENC_H264_PROFILE_MAIN_GUID; break;
            case FF_PROFILE_H264_HIGH_444_PREDICTIVE: profile = NV_ENC_H264_PROFILE_HIGH_444_GUID; break;
            default:
                NvencLog(context, AV_LOG_WARNING, "Unsupported profile requested, falling back to high\n");
                profile = NV_ENC_H264_PROFILE_HIGH_GUID;
                break;
        }
    }
    // 4:4:4 input overrides whatever was chosen above, even an explicitly named profile, because
    // the other H.264 profiles offered here cannot carry it. It must therefore stay after the
    // profile selection and before the chroma format.
    if (context->pix_fmt == AV_PIX_FMT_YUV444P) {
        profile = NV_ENC_H264_PROFILE_HIGH_444_GUID;
        context->profile = FF_PROFILE_H264_HIGH_444_PREDICTIVE;
    }
    // These are H.264's own chroma_format_idc values: 3 for 4:4:4, 1 for 4:2:0.
    h.chromaFormatIDC = context->profile == FF_PROFILE_H264_HIGH_444_PREDICTIVE ? 3 : 1;

    uint32_t level = 0;
    if (state->level && NvencStringToValue(context, NvencH264Levels, state->level, &level) < 0) {
        NvencLog(context, AV_LOG_FATAL,
                 "Level \"%s\" is unknown! Supported levels: auto, 1, 1b, 1.1, 1.2, 1.3, 2, 2.1, 2.2, 3, 3.1, 3.2, 4, "
                 "4.1, 4.2, 5, 5.1\n",
                 state->level);
        return AVERROR(EINVAL);
    }
    h.level = level;
    return 0;
}

// The driver's buffer format for the context's pixel format, UNDEFINED for none.
NV_ENC_BUFFER_FORMAT BufferFormat(AVPixelFormat format) {
    switch (format) {
        case AV_PIX_FMT_YUV420P:  // interleaved into NV12 while copying
        case AV_PIX_FMT_NV12: return NV_ENC_BUFFER_FORMAT_NV12;
        case AV_PIX_FMT_YUV444P: return NV_ENC_BUFFER_FORMAT_YUV444;
        // The two names describe the same bytes: B, G, R, X in memory read as a little-endian
        // 32-bit word have the alpha position on top.
        case AV_PIX_FMT_BGR0: return NV_ENC_BUFFER_FORMAT_ARGB;
        default: return NV_ENC_BUFFER_FORMAT_UNDEFINED;
    }
}

// Creates the input and bitstream buffers. *slots counts the slots whose buffers
// must be destroyed again (a slot whose bitstream creation failed counts).
int CreateBuffers(AVCodecContext* context, NvencState* state, int* slots) {
    NV_ENCODE_API_FUNCTION_LIST& api = state->dl_fn.nvenc_api;
    for (int i = 0; i < state->surface_count; ++i) {
        NV_ENC_CREATE_INPUT_BUFFER input{};
        input.version = NV_ENC_CREATE_INPUT_BUFFER_VER;
        // Both dimensions are rounded up to a multiple of 32, so a 1920x1080 picture gets
        // 1920x1088 buffers and a width of 1366 becomes 1376.
        input.width = static_cast<uint32_t>(FFALIGN(context->width, 32));
        input.height = static_cast<uint32_t>(FFALIGN(context->height, 32));
        input.memoryHeap = NV_ENC_MEMORY_HEAP_SYSMEM_CACHED;
        input.bufferFmt = BufferFormat(context->pix_fmt);
        // Depends only on the context, so an unsupported format fails on the first pass, before a
        // buffer exists.
        if (input.bufferFmt == NV_ENC_BUFFER_FORMAT_UNDEFINED) {
            NvencLog(context, AV_LOG_FATAL, "Invalid input pixel format\n");
            return AVERROR(EINVAL);
        }
        NVENCSTATUS status = api.nvEncCreateInputBuffer(state->encoder, &input);
        if (status != NV_ENC_SUCCESS) {
            if (status == NV_ENC_ERR_OUT_OF_MEMORY)
                NvencLog(context, AV_LOG_FATAL,
                         "Not enough GPU Memory.\nReduce the recording resoultion and try recording again ORSelect "
                         "another codec from codec menu.\n");
            else
                NvencLog(context, AV_LOG_FATAL, "CreateInputBuffer failed(%u)\n", static_cast<unsigned>(status));
            // *slots has not been raised for this slot yet, so the release covers just the earlier
            // ones.
            return AVERROR_EXTERNAL;
        }
        NvencInputSlot& in = state->input_slots[i];
        // Stored before the bitstream is attempted: if that fails, ReleaseEncoder finds this
        // buffer through the slot.
        in.buffer = input.inputBuffer;
        in.in_use = 0;
        in.format = input.bufferFmt;
        // The slot remembers the aligned size of the buffer, not the size of the picture.
        in.width = static_cast<int>(input.width);
        in.height = static_cast<int>(input.height);

        NV_ENC_CREATE_BITSTREAM_BUFFER bitstream{};
        bitstream.version = NV_ENC_CREATE_BITSTREAM_BUFFER_VER;
        bitstream.size = kNvencBitstreamBufferBytes;
        bitstream.memoryHeap = NV_ENC_MEMORY_HEAP_SYSMEM_CACHED;
        status = api.nvEncCreateBitstreamBuffer(state->encoder, &bitstream);
        *slots = i + 1;
        if (status != NV_ENC_SUCCESS) {
            if (status == NV_ENC_ERR_OUT_OF_MEMORY)
                NvencLog(context, AV_LOG_FATAL,
                         "Not enough GPU Memory.\nReduce the recording resoultion and try recording again\nOR Select "
                         "another codec from codec menu.\n");
            else
                NvencLog(context, AV_LOG_FATAL, "CreateBitstreamBuffer failed(%u)\n", static_cast<unsigned>(status));
            return AVERROR_EXTERNAL;
        }
        // Reached only with a valid bitstream; after a failure the slot keeps the null handle from
        // its zeroed allocation, which the release skips.
        NvencOutputSlot& out = state->output_slots[i];
        out.bitstream = bitstream.bitstreamBuffer;
        out.size = static_cast<int>(kNvencBitstreamBufferBytes);
        out.input = nullptr;
        out.busy = 0;
    }
    return 0;
}

// Writes the sequence parameters into the context's extradata; 0 or an error.
int SetGlobalHeader(AVCodecContext* context, NvencState* state, bool* allocated) {
    // The driver writes into this stack buffer and reports the length through `size`; an
    // exact-size copy then goes to the context. The encoder must be initialised by now, since the
    // parameter sets follow from its final configuration.
    uint8_t buffer[kNvencSequenceParamsBytes];
    uint32_t size = 0;
    NV_ENC_SEQUENCE_PARAM_PAYLOAD payload{};
    payload.version = NV_ENC_SEQUENCE_PARAM_PAYLOAD_VER;
    payload.inBufferSize = sizeof buffer;
    payload.spsId = 0;
    payload.ppsId = 0;
    payload.spsppsBuffer = buffer;
    payload.outSPSPPSPayloadSize = &size;
    NVENCSTATUS status = state->dl_fn.nvenc_api.nvEncGetSequenceParams(state->encoder, &payload);
    // The reported length is checked as well, because the copy below reads that many bytes from
    // the fixed buffer.
    if (status != NV_ENC_SUCCESS || size > sizeof buffer) {
        NvencLog(context, AV_LOG_FATAL, "GetSequenceParams failed (%u)\n", static_cast<unsigned>(status));
        return AVERROR_EXTERNAL;
    }
    // libavcodec requires zeroed padding after extradata, as its bitstream readers may read past
    // the end. The padding is not counted in extradata_size.
    auto* extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (extradata == nullptr) return AVERROR(ENOMEM);
    std::memcpy(extradata, buffer, size);
    // The old extradata is dropped only once its replacement exists, so running out of memory
    // leaves the context as it was.
    av_freep(&context->extradata);
    context->extradata = extradata;
    context->extradata_size = static_cast<int>(size);
    *allocated = true;
    return 0;
}

}  // namespace

// Returns 0 with the encoder ready for frames, or a negative error after undoing its own work.
// Apart from a failed load, every error sets `ret` and jumps to the one release path at the end.
int NvencInit(AVCodecContext* context) {
    auto* state = static_cast<NvencState*>(context->priv_data);
    NvencDriverFunctions& fn = state->dl_fn;
    NV_ENCODE_API_FUNCTION_LIST& api = fn.nvenc_api;

    // A failed load has already released every module it had loaded.
    if (!NvencLoadEncodeApi(context)) return AVERROR_EXTERNAL;

    state->init_params.version = NV_ENC_INITIALIZE_PARAMS_VER;
    state->encode_config.version = NV_ENC_CONFIG_VER;
    // No decode time stamp has been given out yet; a stream with B-frames replaces this below.
    state->last_dts = AV_NOPTS_VALUE;

    // The variables are declared up here because C++ forbids a goto past an initialisation in the
    // same scope. `slots` and `extradataAllocated` record how much the failure path has to undo.
    int slots = 0;
    bool extradataAllocated = false;
    int ret = 0;
    const bool globalHeader = (context->flags & AV_CODEC_FLAG_GLOBAL_HEADER) != 0;
    bool lowLatency = false, lossless = false;
    NVENC_LEGACY_NAMES_BEGIN
    GUID preset = NV_ENC_PRESET_HQ_GUID;
    NVENC_LEGACY_NAMES_END
    GUID codec{};
    NV_ENC_PRESET_CONFIG presetConfig{};
    NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS session{};
    NVENCSTATUS status;
    CUresult cuda;
    CUcontext popped = nullptr;
    NV_ENC_RC_PARAMS* rc = &state->encode_config.rcParams;

    // The option is an index into capable_devices, so with two capable devices 2 is already too
    // high.
    if (state->gpu >= fn.capable_count) {
        NvencLog(context, AV_LOG_FATAL, "Requested GPU %d, but only %d GPUs are available!\n", state->gpu,
                 fn.capable_count);
        ret = AVERROR(EINVAL);
        goto fail;
    }

    // With blocking sync the CPU thread sleeps while it waits for the GPU instead of spinning.
    cuda = fn.cu_ctx_create(&state->cu_context, CU_CTX_SCHED_BLOCKING_SYNC, fn.capable_devices[state->gpu]);
    if (cuda != CUDA_SUCCESS) {
        // Makes ReleaseEncoder skip the destruction of a context that was never created.
        state->cu_context = nullptr;
        if (cuda == CUDA_ERROR_DRIVER_UPDATED)
            NvencLog(context, AV_LOG_FATAL, "%s", kDriverUpdated);
        else
            NvencLog(context, AV_LOG_FATAL, "Failed creating CUDA context for NVENC: 0x%x\n",
                     static_cast<unsigned>(cuda));
        ret = AVERROR_EXTERNAL;
        goto fail;
    }
    // The context is not left current on the opening thread.
    cuda = fn.cu_ctx_pop_current(&popped);
    if (cuda != CUDA_SUCCESS) {
        NvencLog(context, AV_LOG_FATAL, "Failed popping CUDA context: 0x%x\n", static_cast<unsigned>(cuda));
        ret = AVERROR_EXTERNAL;
        goto fail;
    }

    session.version = NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER;
    session.deviceType = NV_ENC_DEVICE_TYPE_CUDA;
    session.device = state->cu_context;
    session.apiVersion = NVENCAPI_VERSION;
    status = api.nvEncOpenEncodeSessionEx(&session, &state->encoder);
    if (status != NV_ENC_SUCCESS) {
        state->encoder = nullptr;
        NvencLog(context, AV_LOG_FATAL, "OpenEncodeSessionEx failed: 0x%x\n", static_cast<unsigned>(status));
        ret = AVERROR_EXTERNAL;
        goto fail;
    }

    if (state->preset) {
        const NvencPresetName* p = NvencFindPreset(state->preset);
        if (p == nullptr) {
            NvencLog(context, AV_LOG_FATAL,
                     "Preset \"%s\" is unknown! Supported presets: slow, medium, high, hp, hq, bd, ll, llhp, llhq, "
                     "lossless, losslesshp, default\n",
                     state->preset);
            ret = AVERROR(EINVAL);
            goto fail;
        }
        preset = *p->preset;
        // A preset with a pass setting of its own overrides the user's option; -1 leaves that
        // option alone.
        if (p->twoPass >= 0) state->two_pass = p->twoPass;
        lowLatency = (p->flags & NVENC_PRESET_LOW_LATENCY) != 0;
        lossless = (p->flags & NVENC_PRESET_LOSSLESS) != 0;
    }
    // Still negative means that neither the user nor the preset decided: low-latency presets then
    // take two passes, the others one. SetRateControl relies on this being settled.
    if (state->two_pass < 0) state->two_pass = lowLatency ? 1 : 0;

    if (context->codec_id == AV_CODEC_ID_H264) {
        codec = NV_ENC_CODEC_H264_GUID;
    } else if (context->codec_id == AV_CODEC_ID_HEVC) {
        codec = NV_ENC_CODEC_HEVC_GUID;
    } else {
        NvencLog(context, AV_LOG_ERROR, "Unknown codec name\n");
        ret = AVERROR(EINVAL);
        goto fail;
    }

    // NVENC checks the version of each structure it is handed, so the nested configuration needs
    // its own.
    presetConfig.version = NV_ENC_PRESET_CONFIG_VER;
    presetConfig.presetCfg.version = NV_ENC_CONFIG_VER;
    status = api.nvEncGetEncodePresetConfig(state->encoder, codec, preset, &presetConfig);
    if (status != NV_ENC_SUCCESS) {
        NvencLog(context, AV_LOG_FATAL, "GetEncodePresetConfig failed: 0x%x\n", static_cast<unsigned>(status));
        ret = AVERROR_EXTERNAL;
        goto fail;
    }

    state->init_params.encodeGUID = codec;
    state->init_params.encodeWidth = static_cast<uint32_t>(context->width);
    state->init_params.encodeHeight = static_cast<uint32_t>(context->height);
    // The frame rate is the inverse of the time base, corrected for ticks: a time base of 1/60
    // gives 60/1 with one tick per frame and 60/2, that is 30, with two.
    state->init_params.frameRateNum = static_cast<uint32_t>(context->time_base.den);
    state->init_params.frameRateDen = static_cast<uint32_t>(context->time_base.num * context->ticks_per_frame);
    // Synchronous mode: no completion events are used. With enablePTD the driver decides the
    // picture types and the coding order.
    state->init_params.enableEncodeAsync = 0;
    state->init_params.enablePTD = 1;
    state->init_params.presetGUID = preset;
    // Only the address is stored, so the changes made to encode_config further down still reach
    // the driver at nvEncInitializeEncoder.
    state->init_params.encodeConfig = &state->encode_config;
    SetDisplayAspect(context, state->init_params);

    state->surface_count = kNvencSurfaceCount;
    // A delay of 4 or more becomes 3; smaller values stay as given.
    if (state->delay >= 4) state->delay = 3;

    // Replaces the whole structure, including the version set earlier. Any setting written to
    // encode_config before this line would be lost; `rc` stays valid because it points into the
    // same storage.
    state->encode_config = presetConfig.presetCfg;
    state->encode_config.version = NV_ENC_CONFIG_VER;

    // A negative count keeps the preset's choice; 0 is passed on like any other number.
    if (context->refs >= 0) {
        if (codec == NV_ENC_CODEC_H264_GUID)
            state->encode_config.encodeCodecConfig.h264Config.maxNumRefFrames = static_cast<uint32_t>(context->refs);
        else
            state->encode_config.encodeCodecConfig.hevcConfig.maxNumRefFramesInDPB =
                static_cast<uint32_t>(context->refs);
    }

    {
        // The period sits in a different union member for each codec. The braces around this block
        // end the pointer's scope, so that the earlier jumps to `fail` remain legal.
        uint32_t* idrPeriod = codec == NV_ENC_CODEC_H264_GUID
                                  ? &state->encode_config.encodeCodecConfig.h264Config.idrPeriod
                                  : &state->encode_config.encodeCodecConfig.hevcConfig.idrPeriod;
        // A positive GOP size also sets the IDR period, so each GOP opens with an IDR picture; two
        // B-frames make frameIntervalP 3, a P picture every third frame. Size 0 means intra only,
        // and a negative size keeps the preset's structure.
        if (context->gop_size > 0) {
            if (context->max_b_frames >= 0) state->encode_config.frameIntervalP = context->max_b_frames + 1;
            state->encode_config.gopLength = static_cast<uint32_t>(context->gop_size);
            *idrPeriod = static_cast<uint32_t>(context->gop_size);
        } else if (context->gop_size == 0) {
            state->encode_config.frameIntervalP = 0;
            state->encode_config.gopLength = 1;
            *idrPeriod = 1;
        }
    }
    // Tests the final interval, so B-frames that come from the preset count too. Starting at -2
    // leaves room for decode time stamps to run ahead of presentation, matching the has_b_frames
    // of 2 set below.
    if (state->encode_config.frameIntervalP >= 2) state->last_dts = -2;

    // The driver's bit-rate fields are 32 bits wide.
    if (context->bit_rate > 0)
        rc->averageBitRate = static_cast<uint32_t>(context->bit_rate);
    else if (rc->averageBitRate > 0)
        rc->maxBitRate = rc->averageBitRate;
    // An explicit maximum wins over the one derived from the preset's average.
    if (context->rc_max_rate > 0) rc->maxBitRate = static_cast<uint32_t>(context->rc_max_rate);

    // Must follow the preset copy, as it changes only the fields its mode needs and leaves the
    // rest at the preset's values.
    SetRateControl(context, state, lossless, codec == NV_ENC_CODEC_H264_GUID);

    // Without an explicit size the buffer holds two seconds at the average rate: 5,000,000 bit/s
    // gives 10,000,000 bits. With no average rate either, the preset's size stays.
    if (context->rc_buffer_size > 0)
        rc->vbvBufferSize = static_cast<uint32_t>(context->rc_buffer_size);
    else if (rc->averageBitRate > 0)
        rc->vbvBufferSize = 2 * rc->averageBitRate;

    state->encode_config.frameFieldMode = (context->flags & AV_CODEC_FLAG_INTERLACED_DCT)
                                              ? NV_ENC_PARAMS_FRAME_FIELD_MODE_FIELD
                                              : NV_ENC_PARAMS_FRAME_FIELD_MODE_FRAME;

    ret = codec == NV_ENC_CODEC_HEVC_GUID ? SetHevcConfig(context, state, globalHeader)
                                          : SetH264Config(context, state, globalHeader);
    if (ret < 0) goto fail;

    // The configuration has to be complete here; the buffers and the sequence parameters below
    // need an initialised encoder.
    status = api.nvEncInitializeEncoder(state->encoder, &state->init_params);
    if (status != NV_ENC_SUCCESS) {
        NvencLog(context, AV_LOG_FATAL, "InitializeEncoder failed: 0x%x\n", static_cast<unsigned>(status));
        ret = AVERROR_EXTERNAL;
        goto fail;
    }

    // The zeroed slots let ReleaseEncoder tell a missing buffer from a created one. If only one
    // array could be allocated, `slots` is still 0 and the release just frees that array.
    state->input_slots = static_cast<NvencInputSlot*>(av_calloc(state->surface_count, sizeof(NvencInputSlot)));
    state->output_slots = static_cast<NvencOutputSlot*>(av_calloc(state->surface_count, sizeof(NvencOutputSlot)));
    if (state->input_slots == nullptr || state->output_slots == nullptr) {
        ret = AVERROR(ENOMEM);
        goto fail;
    }
    ret = CreateBuffers(context, state, &slots);
    if (ret < 0) goto fail;

    if (globalHeader) {
        ret = SetGlobalHeader(context, state, &extradataAllocated);
        if (ret < 0) goto fail;
    }

    if (state->encode_config.frameIntervalP > 1) context->has_b_frames = 2;
    // Reports the rate in effect back to the caller, which matters when it came from the preset.
    if (rc->averageBitRate != 0) context->bit_rate = rc->averageBitRate;

    {
        // The last step that can fail, so the failure path never has side data to remove. The
        // values are filled in after the entry has been attached.
        AVCPBProperties* cpb = NvencAddCpbSideData(context);
        if (cpb == nullptr) {
            ret = AVERROR(ENOMEM);
            goto fail;
        }
        cpb->max_bitrate = rc->maxBitRate;
        cpb->avg_bitrate = context->bit_rate;
        cpb->buffer_size = static_cast<int>(rc->vbvBufferSize);
    }
    return 0;

// The success path has returned above, so this runs only with `ret` holding an error.
fail:
    // Whatever step failed, everything acquired so far goes again.
    if (extradataAllocated) {
        // Only extradata made by this call is dropped; extradata that the context brought along is
        // left alone when an earlier step fails.
        av_freep(&context->extradata);
        context->extradata_size = 0;
    }
    ReleaseEncoder(context, slots);
    return ret;
}

// Frees the three queues, then hands over to ReleaseEncoder. The slot count is read as an argument
// before that function sets surface_count to 0, and it counts only when both slot arrays exist.
int NvencClose(AVCodecContext* context) {
    auto* state = static_cast<NvencState*>(context->priv_data);
    NvencQueueFree(&state->timestamp_queue);
    NvencQueueFree(&state->ready_queue);
    NvencQueueFree(&state->pending_queue);
    // Bitstreams not yet taken are discarded with their buffers.
    ReleaseEncoder(context, state->input_slots && state->output_slots ? state->surface_count : 0);
    return 0;
}

// Appends an empty CPB properties entry to the context's coded side data and returns it for the
// caller to fill, or null when memory runs out. The context owns the entry, so the caller must not
// free the result.
AVCPBProperties* NvencAddCpbSideData(AVCodecContext* context) {
    size_t size = 0;
    AVCPBProperties* props = av_cpb_properties_alloc(&size);
    if (props == nullptr) return nullptr;
    auto* entries = static_cast<AVPacketSideData*>(
        av_realloc_array(context->coded_side_data, context->nb_coded_side_data + 1, sizeof(AVPacketSideData)));
    // A failed av_realloc_array leaves the old array untouched and still owned by the context, so
    // only the new properties have to be freed.
    if (entries == nullptr) {
        av_free(props);
        return nullptr;
    }
    // Stored at once, since the reallocation may have moved the array and the old pointer is then
    // dead. The count rises only afterwards, together with the filling of the new last entry.
    context->coded_side_data = entries;
    AVPacketSideData& entry = entries[context->nb_coded_side_data++];
    entry.type = AV_PKT_DATA_CPB_PROPERTIES;
    entry.data = reinterpret_cast<uint8_t*>(props);
    entry.size = size;
    return props;
}
