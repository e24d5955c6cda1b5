// Loading the NVIDIA driver modules for one NVENC encoder and choosing its devices.
// Everything works on the `dl_fn` member of the context's NvencState.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

// The loaders return 1 for success and 0 for failure (after logging why).
int NvencLoadCuda(AVCodecContext* context);
// 1 when result is 0; otherwise logs the failed call and returns 0.
int NvencCheckCudaResult(AVCodecContext* context, int result, const char* text);
// Loads CUDA and records the devices that can run NVENC for the codec and input format.
int NvencCheckDevice(AVCodecContext* context);
// NvencCheckDevice, then the NVENC function list, once the driver has said that it
// supports the interface version the library is built for. On failure nothing stays loaded.
int NvencLoadEncodeApi(AVCodecContext* context);
// Frees both modules and forgets the CUDA entry points.
void NvencUnload(AVCodecContext* context);
