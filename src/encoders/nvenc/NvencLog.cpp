/*
 * Forwards printf-style messages to av_vlog on a chosen object.
 */
#include "encoders/nvenc/NvencLog.h"

#include <cstdarg>

extern "C" {
#include <libavutil/log.h>
}

void NvencLog(AVCodecContext* context, int level, const char* format, ...) {
    void* logContext = context;
    // av_vlog expects an AVClass pointer first in the object, so that field must be set.
    if (context && context->priv_data && *static_cast<const AVClass**>(context->priv_data))
        logContext = context->priv_data;
    va_list args;
    va_start(args, format);
    av_vlog(logContext, level, format, args);
    va_end(args);
}
