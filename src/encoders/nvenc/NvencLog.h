// Log lines of the NVENC codecs.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

// Logs through the media library's log. The codec context carries no codec record
// of libavcodec's, so the line is logged on the private state, whose class names the
// codec ("[brix_nvenc_h264 @ ...]"); a context without private state logs as itself.
void NvencLog(AVCodecContext* context, int level, const char* format, ...) av_printf_format(3, 4);
