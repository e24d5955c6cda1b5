#include "encoders/nvenc/NvencInit.h"

extern "C" {
#include <libavutil/log.h>
}

#include "encoders/nvenc/NvencLoader.h"
#include "encoders/nvenc/NvencLog.h"
#include "encoders/nvenc/NvencState.h"

int NvencInit(AVCodecContext* context) {
    auto* state = static_cast<NvencState*>(context->priv_data);
    if (!NvencLoadEncodeApi(context)) return AVERROR_EXTERNAL;
    state->init_params.version = kNvencInitializeParamsVersion;
    state->encode_config.version = kNvencConfigVersion;
    state->last_dts = AV_NOPTS_VALUE;
    if (state->gpu >= state->dl_fn.capable_count) {
        NvencLog(context, AV_LOG_FATAL, "Requested GPU %d, but only %d GPUs are available!\n", state->gpu,
                 state->dl_fn.capable_count);
        NvencUnload(context);
        return AVERROR(EINVAL);
    }
    // The driver encoder itself is set up by a later part of this encoder.
    NvencLog(context, AV_LOG_FATAL, "NVENC encoder set-up is not available in this build\n");
    NvencUnload(context);
    return AVERROR(ENOSYS);
}

int NvencClose(AVCodecContext* context) {
    auto* state = static_cast<NvencState*>(context->priv_data);
    if (state->dl_fn.cuda_module || state->dl_fn.nvenc_module) NvencUnload(context);
    return 0;
}

AVCPBProperties* NvencAddCpbSideData(AVCodecContext*) { return nullptr; }
