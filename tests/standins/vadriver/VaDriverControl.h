// Control of the project's own VA driver (tovimar_drv_video.so), a libva 2.17 backend in
// CPU memory that serves Intel's Media SDK runtime (libmfxhw64) on a machine without a
// GPU. libva loads the driver at vaInitialize and unloads it at vaTerminate, so what a
// test sets up or reads lives in this separate library, which the driver and the tests
// link: scripted failures, the call log, counters of live objects and a record of each
// encoded picture.
//
// Set-up of a process (tests/CMakeLists.txt does it for the va_* programs):
//   LIBVA_DRIVERS_PATH=<build>/tests/standins/vadriver/drivers  LIBVA_DRIVER_NAME=tovimar
// and a render node to open (tests/standins/drmnode).
//
// What the driver offers:
//   profiles       H.264 ConstrainedBaseline, Main, High; HEVC Main, Main10; each with
//                  the entry point VAEntrypointEncSlice only
//   surfaces       NV12, P010, YUY2, ARGB/BGRA/XRGB/XBGR/ABGR/RGBA (VA_RT_FORMAT_YUV420,
//                  _YUV420_10, _YUV422, _RGB32), rows of 64-byte aligned pitch, heights
//                  rounded up to 32 rows
//   images         the same formats; vaDeriveImage maps the surface's own memory
//   encoding       vaEndPicture writes the coded buffer: the packed headers rendered for
//                  the picture, in render order, and each slice's data behind its packed
//                  slice header. For H.264 with CAVLC (entropy_coding_mode_flag 0) the
//                  slice data are I_PCM macroblocks of the picture (a picture that
//                  decodes exactly to the input surface); otherwise (CABAC, HEVC) a
//                  fixed filler after the header, not decodable. The input is copied to
//                  the reconstruction surface. Encoding finishes inside vaEndPicture.
#pragma once

#include <cstdint>

#include <va/va.h>

#if defined(__GNUC__)
#define VAD_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define VAD_EXPORT extern "C"
#endif

// Every call of the driver's tables, in the order of VADriverVTable, then VADriverVTableVPP.
enum VadCall {
    VAD_TERMINATE,
    VAD_QUERY_CONFIG_PROFILES,
    VAD_QUERY_CONFIG_ENTRYPOINTS,
    VAD_GET_CONFIG_ATTRIBUTES,
    VAD_CREATE_CONFIG,
    VAD_DESTROY_CONFIG,
    VAD_QUERY_CONFIG_ATTRIBUTES,
    VAD_CREATE_SURFACES,
    VAD_DESTROY_SURFACES,
    VAD_CREATE_CONTEXT,
    VAD_DESTROY_CONTEXT,
    VAD_CREATE_BUFFER,
    VAD_BUFFER_SET_NUM_ELEMENTS,
    VAD_MAP_BUFFER,
    VAD_UNMAP_BUFFER,
    VAD_DESTROY_BUFFER,
    VAD_BEGIN_PICTURE,
    VAD_RENDER_PICTURE,
    VAD_END_PICTURE,
    VAD_SYNC_SURFACE,
    VAD_QUERY_SURFACE_STATUS,
    VAD_QUERY_SURFACE_ERROR,
    VAD_PUT_SURFACE,
    VAD_QUERY_IMAGE_FORMATS,
    VAD_CREATE_IMAGE,
    VAD_DERIVE_IMAGE,
    VAD_DESTROY_IMAGE,
    VAD_SET_IMAGE_PALETTE,
    VAD_GET_IMAGE,
    VAD_PUT_IMAGE,
    VAD_QUERY_SUBPICTURE_FORMATS,
    VAD_CREATE_SUBPICTURE,
    VAD_DESTROY_SUBPICTURE,
    VAD_SET_SUBPICTURE_IMAGE,
    VAD_SET_SUBPICTURE_CHROMAKEY,
    VAD_SET_SUBPICTURE_GLOBAL_ALPHA,
    VAD_ASSOCIATE_SUBPICTURE,
    VAD_DEASSOCIATE_SUBPICTURE,
    VAD_QUERY_DISPLAY_ATTRIBUTES,
    VAD_GET_DISPLAY_ATTRIBUTES,
    VAD_SET_DISPLAY_ATTRIBUTES,
    VAD_BUFFER_INFO,
    VAD_LOCK_SURFACE,
    VAD_UNLOCK_SURFACE,
    VAD_GET_SURFACE_ATTRIBUTES,
    VAD_CREATE_SURFACES2,
    VAD_QUERY_SURFACE_ATTRIBUTES,
    VAD_ACQUIRE_BUFFER_HANDLE,
    VAD_RELEASE_BUFFER_HANDLE,
    VAD_CREATE_MF_CONTEXT,
    VAD_MF_ADD_CONTEXT,
    VAD_MF_RELEASE_CONTEXT,
    VAD_MF_SUBMIT,
    VAD_CREATE_BUFFER2,
    VAD_QUERY_PROCESSING_RATE,
    VAD_EXPORT_SURFACE_HANDLE,
    VAD_SYNC_SURFACE2,
    VAD_SYNC_BUFFER,
    VAD_COPY,
    VAD_QUERY_VIDEO_PROC_FILTERS,
    VAD_QUERY_VIDEO_PROC_FILTER_CAPS,
    VAD_QUERY_VIDEO_PROC_PIPELINE_CAPS,
    VAD_CALL_COUNT
};

// One call the driver answered, in call order.
struct VadLogEntry {
    VadCall call;
    uint32_t object;  // the object the call acted on or made: the config, context, surface
                      // (the first one of a list), buffer or image id; VA_INVALID_ID for none
    int64_t detail;   // the call's telling argument: the profile (QueryConfigEntrypoints,
                      // GetConfigAttributes, CreateConfig), the buffer type (CreateBuffer),
                      // the RT format (CreateSurfaces, CreateSurfaces2), the number of
                      // surfaces (DestroySurfaces), the number of buffers (RenderPicture),
                      // the image's fourcc (CreateImage, DeriveImage), the entry point
                      // count answered (QueryConfigEntrypoints); 0 otherwise
    VAStatus result;
};

// What the driver holds right now (over every display).
struct VadCounters {
    int drivers;        // driver instances: displays initialised and not terminated
    int configs;
    int contexts;
    int surfaces;
    int buffers;        // including the buffers of images
    int images;
    int mappedBuffers;  // buffers mapped and not unmapped
    int abandoned;      // objects vaTerminate found still alive (and freed), summed over
                        // every terminate since the last reset
};

// One vaEndPicture of an encode context.
#define VAD_MAX_PACKED_HEADERS 16
struct VadPictureRecord {
    int picture;          // 1, 2, ... since the last reset
    VAProfile profile;
    VASurfaceID input;    // the render target of vaBeginPicture
    VASurfaceID reconstructed;
    VABufferID coded;
    int sliceCount;
    int sliceType;        // the first slice's slice_type as rendered (H.264: 0 P, 1 B, 2 I;
                          // HEVC: 0 B, 1 P, 2 I)
    int idr;              // the picture parameters' IDR flag
    int pcm;              // 1 when the slices were coded as I_PCM macroblocks
    int packedHeaderCount;
    uint32_t packedHeaderTypes[VAD_MAX_PACKED_HEADERS];  // VAEncPackedHeaderType, render order
    uint32_t packedHeaderBytes;  // bytes of the packed headers as rendered (whole bytes)
    uint32_t codedBytes;         // what the coded buffer holds afterwards
};

// ---- set-up and inspection by tests ----

// Forgets failures, scripts, call counts, the log, the picture records and the abandoned
// count. What the driver holds is not touched.
VAD_EXPORT void vad_reset(void);

// Calls number first .. first + count - 1 of `call` (1-based, counted since the last
// reset) return `status` without doing anything; count 0 means every call from first on.
// A refused vaCreateSurfaces2 (libva's vaCreateSurfaces with attributes) makes no surface.
VAD_EXPORT void vad_fail(VadCall call, int first, int count, VAStatus status);
// 0: the encode profiles offer no entry point (QueryConfigEntrypoints answers none and
// CreateConfig VA_STATUS_ERROR_UNSUPPORTED_ENTRYPOINT); 1 (after a reset): EncSlice.
VAD_EXPORT void vad_set_encode_entrypoint(int offered);
// Pictures number first .. first + count - 1 (1-based over every vaEndPicture since the
// last reset; count 0: every one from first on) leave their coded buffer empty (a segment
// of size 0).
VAD_EXPORT void vad_set_empty_coded(int first, int count);

VAD_EXPORT int vad_call_count(VadCall call);
// Copies up to `capacity` entries of the call log; returns the number of entries.
VAD_EXPORT int vad_call_log(VadLogEntry* entries, int capacity);
// "vaCreateSurfaces2", "vaEndPicture", ... (the vtable member's name)
VAD_EXPORT const char* vad_call_name(VadCall call);
VAD_EXPORT VadCounters vad_counters(void);

// 1: each picture's input surface is kept as vaEndPicture read it (see
// vad_picture_input); 0 (after a reset): none is kept.
VAD_EXPORT void vad_keep_inputs(int keep);

VAD_EXPORT int vad_picture_count(void);
// Record `index` (0-based); false when there is none.
VAD_EXPORT bool vad_picture(int index, VadPictureRecord* record);
// The packed header data of picture `index` as rendered, concatenated in render order
// (each header's whole bytes, bit_length rounded up); copies what fits `capacity` and
// returns the full size.
VAD_EXPORT uint32_t vad_picture_headers(int index, uint8_t* buffer, uint32_t capacity);

// The layout of a kept input surface (PixelLayout's): its fourcc and size, and where
// its planes lie in the bytes vad_picture_input copies (NV12: luma, then the
// interleaved chroma).
struct VadPictureInput {
    uint32_t fourcc;
    uint32_t width, height;  // the surface's
    uint32_t planes;
    uint32_t pitches[3];
    uint32_t offsets[3];
    uint32_t size;           // bytes of the whole surface
};
// The input surface of picture `index` (0-based) as it was kept: fills *layout (size 0
// when none was kept), copies what fits `capacity` into `buffer` and returns the size.
VAD_EXPORT uint32_t vad_picture_input(int index, VadPictureInput* layout, uint8_t* buffer, uint32_t capacity);

// The config attributes asked for by vaGetConfigAttributes since the last reset, each
// type once, in the order first asked; copies up to `capacity` and returns the number.
VAD_EXPORT int vad_queried_attributes(VAConfigAttribType* types, int capacity);

// ---- used by the driver ----

// Counts one call of `call`; true with *status when a test scripted it to fail.
VAD_EXPORT bool vad_enter(VadCall call, VAStatus* status);
VAD_EXPORT void vad_log(VadCall call, uint32_t object, int64_t detail, VAStatus result);
VAD_EXPORT void vad_count(int VadCounters::*counter, int delta);
VAD_EXPORT int vad_encode_entrypoint(void);
// Numbers the next picture (1, 2, ...) and tells whether its coded buffer stays empty.
VAD_EXPORT int vad_next_picture(bool* empty);
// Whether the input surfaces are kept.
VAD_EXPORT int vad_keeps_inputs(void);
// Records a picture: its packed headers and, when kept (`input` not null), its input
// surface.
VAD_EXPORT void vad_record_picture(const VadPictureRecord* record, const uint8_t* headers, uint32_t size,
                                   const VadPictureInput* input, const uint8_t* pixels);
VAD_EXPORT void vad_note_attribute(VAConfigAttribType type);
