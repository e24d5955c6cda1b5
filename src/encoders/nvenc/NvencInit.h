// Setting up and closing one NVENC encoder (the codec records' init and close).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

// Loads the driver, picks the GPU, opens and configures the driver encoder and its
// buffers. 0, or a negative error after releasing everything it acquired.
int NvencInit(AVCodecContext* context);
// Releases the buffers, the driver encoder, the CUDA context and the modules. Safe
// after a failed NvencInit and a second time. Always 0.
int NvencClose(AVCodecContext* context);
// A new AVCPBProperties record attached to the context's coded side data, or NULL.
AVCPBProperties* NvencAddCpbSideData(AVCodecContext* context);
