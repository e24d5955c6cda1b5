// Control of the stand-in Media SDK runtime that the Quick Sync tests load through the
// installed dispatcher in place of Intel's "libmfx-gen.so.1.2".
//
// The dispatcher loads the runtime for each session and unloads it at the last
// MFXClose and after each refused MFXInitEx, so everything a test sets up or reads
// lives in this separate library: the answers the runtime gives, scripted failures,
// the call log, counters of what the runtime holds, and the sync points it hands out.
// The runtime module itself holds only its sessions.
#pragma once

#include <cstdint>

#include <mfx/mfxvideo.h>

#if defined(__GNUC__)
#define MSRT_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define MSRT_EXPORT extern "C"
#endif

// Every entry point the runtime exports (the 62 the dispatcher binds).
enum MsrtCall {
    MSRT_INIT,
    MSRT_INIT_EX,
    MSRT_CLOSE,
    MSRT_QUERY_IMPL,
    MSRT_QUERY_VERSION,
    MSRT_JOIN_SESSION,
    MSRT_DISJOIN_SESSION,
    MSRT_SET_PRIORITY,
    MSRT_GET_PRIORITY,
    MSRT_DO_WORK,
    MSRT_CORE_SET_BUFFER_ALLOCATOR,
    MSRT_CORE_SET_FRAME_ALLOCATOR,
    MSRT_CORE_SET_HANDLE,
    MSRT_CORE_GET_HANDLE,
    MSRT_CORE_QUERY_PLATFORM,
    MSRT_CORE_SYNC_OPERATION,
    MSRT_ENCODE_QUERY,
    MSRT_ENCODE_QUERY_IOSURF,
    MSRT_ENCODE_INIT,
    MSRT_ENCODE_RESET,
    MSRT_ENCODE_CLOSE,
    MSRT_ENCODE_GET_VIDEO_PARAM,
    MSRT_ENCODE_GET_ENCODE_STAT,
    MSRT_ENCODE_FRAME_ASYNC,
    MSRT_DECODE_QUERY,
    MSRT_DECODE_DECODE_HEADER,
    MSRT_DECODE_QUERY_IOSURF,
    MSRT_DECODE_INIT,
    MSRT_DECODE_RESET,
    MSRT_DECODE_CLOSE,
    MSRT_DECODE_GET_VIDEO_PARAM,
    MSRT_DECODE_GET_DECODE_STAT,
    MSRT_DECODE_SET_SKIP_MODE,
    MSRT_DECODE_GET_PAYLOAD,
    MSRT_DECODE_FRAME_ASYNC,
    MSRT_VPP_QUERY,
    MSRT_VPP_QUERY_IOSURF,
    MSRT_VPP_INIT,
    MSRT_VPP_RESET,
    MSRT_VPP_CLOSE,
    MSRT_VPP_GET_VIDEO_PARAM,
    MSRT_VPP_GET_VPP_STAT,
    MSRT_VPP_RUN_FRAME_ASYNC,
    MSRT_VPP_RUN_FRAME_ASYNC_EX,
    MSRT_ENC_QUERY,
    MSRT_ENC_QUERY_IOSURF,
    MSRT_ENC_INIT,
    MSRT_ENC_RESET,
    MSRT_ENC_CLOSE,
    MSRT_ENC_PROCESS_FRAME_ASYNC,
    MSRT_ENC_GET_VIDEO_PARAM,
    MSRT_PAK_QUERY,
    MSRT_PAK_QUERY_IOSURF,
    MSRT_PAK_INIT,
    MSRT_PAK_RESET,
    MSRT_PAK_CLOSE,
    MSRT_PAK_PROCESS_FRAME_ASYNC,
    MSRT_PAK_GET_VIDEO_PARAM,
    MSRT_USER_REGISTER,
    MSRT_USER_UNREGISTER,
    MSRT_USER_GET_PLUGIN,
    MSRT_USER_PROCESS_FRAME_ASYNC,
    MSRT_CALL_COUNT
};

// One call the runtime answered, in call order.
struct MsrtLogEntry {
    MsrtCall call;
    int session;       // serial number of the runtime session it ran on; 0 for none or unknown
    int64_t argument;  // the call's telling argument: the implementation of MFXInit(Ex), the
                       // plug-in type of Register/Unregister, the wait of SyncOperation,
                       // the handle type of SetHandle/GetHandle; 0 otherwise
    mfxStatus result;  // what the runtime returned
};

// What the stand-in holds right now.
struct MsrtCounters {
    int runtimeLoaded;   // 1 while the runtime module is loaded
    int sessions;        // sessions opened and not closed
    int plugins;         // user plug-ins registered and not unregistered
    int syncPoints;      // sync points handed out and not yet released
    int encoders;        // encoders initialised and not closed
    int lockedSurfaces;  // surface locks (Data.Locked) the encoders hold
    int deviceHandles;   // VA displays, Direct3D devices and device managers the sessions hold
                         // (SetHandle)
    int codecs;          // libavcodec encoders the real mode holds open
};

// How a sync point completes when it is synchronised.
struct MsrtSyncScript {
    mfxStatus result;  // the status of the finished operation
    uint32_t delayMs;  // the operation finishes this long after the sync point is made
    int inExecution;   // the first this many SyncOperation calls answer MFX_WRN_IN_EXECUTION at
                       // once, as when the wait runs out, without waiting
};

// ---- set-up and inspection by tests ----

// Forgets answers, failures, call counts, the log, notes and every sync point; the
// session serial numbers start again at 1. What the runtime holds (sessions,
// plug-ins, the module) is not touched.
MSRT_EXPORT void msrt_reset(void);

// The API version MFXQueryVersion reports; 2.7 after a reset, the version of Intel's
// libmfx-gen.so.1.2 (Debian's libmfx-gen1.2 22.6) whose name the stand-in has. Intel's
// libmfxhw64.so.1 reports 1.35: msrt_set_version(1, 35) for the library's paths of a 1.x
// runtime (the encoder plug-ins are loaded for 1.x only). The environment variable
// MSRT_VERSION=<major>.<minor> replaces 2.7 at every reset. A session answers as the
// runtime of the version it reports when it is opened (see MsrtRuntime).
MSRT_EXPORT void msrt_set_version(mfxU16 major, mfxU16 minor);

// Intel's two Linux runtimes, whose answers differ where a session has no usable
// display, no frame allocator for video memory, or a driver that refuses (see
// MsrtPlatform). A session answers as one of them by the API version it reports:
//  MSRT_RUNTIME_LIBMFXHW64  Media SDK's libmfxhw64.so.1 (Debian's libmfx1, GPUs up to Tiger
//                           Lake), which reports 1.35: every 1.x version but 1.255;
//  MSRT_RUNTIME_LIBMFX_GEN  oneVPL's libmfx-gen.so.1.2 (Debian's libmfx-gen1.2 22.6, Tiger
//                           Lake and newer): 2.x, and 1.255, which is what that runtime
//                           reports through the 1.35 dispatcher for every 1.x version asked
//                           (2.x requests it refuses there).
enum MsrtRuntime {
    MSRT_RUNTIME_LIBMFXHW64 = 0,
    MSRT_RUNTIME_LIBMFX_GEN = 1,
};
MSRT_EXPORT MsrtRuntime msrt_runtime_of_version(mfxVersion version);
// The runtime of the version sessions opened now report.
MSRT_EXPORT MsrtRuntime msrt_runtime(void);

// Which platform the runtime behaves as.
//  MSRT_PLATFORM_VAAPI (the default) behaves as Intel's Linux runtimes (libmfxhw64 1.35 and
//      libmfx-gen 22.6, as measured in tests/standins/vadriver/va_real_runtime_test.cpp and
//      va_runtime_behaviour_test.cpp), each session as the runtime of its version
//      (MsrtRuntime):
//      - MFXInitEx through Direct3D (MFX_IMPL_VIA_D3D9, _VIA_D3D11, or any path but
//        _VIA_ANY and _VIA_VAAPI) gives MFX_ERR_UNSUPPORTED; hardware sessions report
//        MFX_IMPL_VIA_VAAPI (0x402 for MFX_IMPL_HARDWARE).
//      - SetHandle takes MFX_HANDLE_VA_DISPLAY only, a libva display on a DRM node: other
//        types and a null handle give MFX_ERR_INVALID_HANDLE without the handle being
//        touched; the display is kept, then its node is asked for the chipset id
//        (DRM_IOCTL_I915_GETPARAM), an unknown or missing one giving
//        MFX_ERR_DEVICE_FAILED; a second SetHandle gives MFX_ERR_UNDEFINED_BEHAVIOR.
//      - Without the display, libmfxhw64: encoder Query gives MFX_ERR_UNSUPPORTED,
//        QueryIOSurf MFX_ERR_INVALID_VIDEO_PARAM (HEVC MFX_ERR_UNSUPPORTED) and Init
//        MFX_ERR_INVALID_VIDEO_PARAM, in system memory too; GetHandle of the display
//        MFX_ERR_NOT_FOUND. libmfx-gen opens a display of its own at the first Query,
//        QueryIOSurf or Init that needs one: libva's DRM display on the render node of the
//        session's adapter (renderD128 for MFX_IMPL_HARDWARE, renderD129 for _HARDWARE2,
//        ...), initialised with the driver libva's environment names and kept only when
//        its node is an Intel device the runtime knows; GetHandle hands it out, a display
//        given later gives MFX_ERR_UNDEFINED_BEHAVIOR, and it is terminated when the
//        session is closed. Without one (no node, a driver that does not load, an unknown
//        chipset) Query and QueryIOSurf give MFX_ERR_UNSUPPORTED, Init
//        MFX_ERR_INVALID_VIDEO_PARAM.
//      - When the display's driver offers no VAEntrypointEncSlice for the codec's
//        profile, Query gives MFX_ERR_UNSUPPORTED; libmfxhw64's QueryIOSurf
//        MFX_ERR_INVALID_VIDEO_PARAM and Init the same (HEVC MFX_ERR_UNSUPPORTED),
//        libmfx-gen's QueryIOSurf MFX_ERR_UNSUPPORTED (HEVC MFX_ERR_INVALID_VIDEO_PARAM)
//        and Init MFX_ERR_INVALID_VIDEO_PARAM.
//      - Init makes a VA config, context, coded buffer and reconstruction surfaces
//        (vaCreateSurfaces) on the display; a refusal gives MFX_ERR_DEVICE_FAILED, refused
//        surfaces on libmfx-gen MFX_ERR_MEMORY_ALLOC.
//      - Video memory without a frame allocator: libmfxhw64's Init gives
//        MFX_ERR_INVALID_VIDEO_PARAM. libmfx-gen's Init takes it; the first frame's
//        EncodeFrameAsync gives a sync point whose SyncOperation answers
//        MFX_ERR_UNDEFINED_BEHAVIOR (the surface stays locked until the encoder is
//        closed), and every later EncodeFrameAsync and SyncOperation of the session too.
//      - Video-memory surfaces are reached only through the frame allocator's GetHDL,
//        whose answer is a VASurfaceID*, their pixels through vaDeriveImage and
//        vaMapBuffer; system-memory pictures are read from the surface's planes and
//        copied into a surface of the runtime's own the same way.
//      - Every picture taken goes through the driver (vaBeginPicture on the input
//        surface, the picture parameters with the coded buffer, vaEndPicture,
//        vaSyncSurface, the coded buffer mapped); an empty coded buffer makes that
//        frame's SyncOperation MFX_ERR_DEVICE_FAILED, and every later EncodeFrameAsync
//        and SyncOperation of the session too (from the failed frame's synchronisation
//        on after msrt_set_late_device_failure(1)).
//      - Odd crops, as Intel's runtime answers them (measured with NV12): H.264 crops a
//        picture of odd CropW or CropH a pixel smaller (even): Query gives the even crop
//        in `out` with MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, QueryIOSurf the even crop in the
//        request's Info, Init MFX_WRN_INCOMPATIBLE_VIDEO_PARAM (its parameters left as
//        given) and GetVideoParam the even crop, which is what is coded. HEVC takes the
//        odd crop without a word (0 throughout, GetVideoParam the crop as given) and
//        codes a picture a pixel larger (even), whose added column and row hold what the
//        encoder's own picture last held there (the real mode: zeros, then whatever an
//        earlier picture left, as only the crop's pixels are copied).
//      - A software session (MFX_IMPL_SOFTWARE) has no device: it encodes without a
//        handle and reads video memory through the allocator's Lock and Unlock.
//      The VPP reaches video memory as the encoder does.
//  MSRT_PLATFORM_DIRECT3D behaves as a Windows runtime: sessions through Direct3D 9 and
//      11 (the path bits asked for are reported), SetHandle of the library's Direct3D 9
//      device manager and Direct3D 11 device (other types MFX_ERR_UNSUPPORTED), an
//      encoder without a handle, video memory read through the allocator's Lock and
//      Unlock.
// The environment variable MSRT_PLATFORM=direct3d chooses the Direct3D platform at
// every reset; otherwise a reset gives MSRT_PLATFORM_VAAPI.
enum MsrtPlatform {
    MSRT_PLATFORM_VAAPI = 0,
    MSRT_PLATFORM_DIRECT3D = 1,
};
MSRT_EXPORT void msrt_set_platform(MsrtPlatform platform);
MSRT_EXPORT MsrtPlatform msrt_platform(void);
// The status MFXInitEx answers for exactly this implementation value (0 after a
// reset for every value). A negative status opens no session; a warning opens one
// (the dispatcher then closes it again).
MSRT_EXPORT void msrt_set_init_status(mfxIMPL implementation, mfxStatus status);
// Which adapter a session opened for "any" hardware (MFX_IMPL_HARDWARE_ANY, _AUTO,
// _AUTO_ANY) reports through MFXQueryIMPL: 0 MFX_IMPL_HARDWARE, 1 _HARDWARE2,
// 2 _HARDWARE3, 3 _HARDWARE4. 0 after a reset.
MSRT_EXPORT void msrt_set_any_adapter(int index);

// Calls number first .. first + count - 1 of `call` (1-based, counted since the last
// reset) return `status` without doing anything; count 0 means every call from first on.
MSRT_EXPORT void msrt_fail(MsrtCall call, int first, int count, mfxStatus status);
// Calls number first .. first + count - 1 of `call` do their work and answer `warning`
// where they would answer 0: an EncodeFrameAsync that gives a sync point answers the
// warning with it. (A warning scripted through msrt_fail comes without any work done,
// hence without a sync point.)
MSRT_EXPORT void msrt_warn(MsrtCall call, int first, int count, mfxStatus warning);
MSRT_EXPORT int msrt_call_count(MsrtCall call);
// Copies up to `capacity` entries of the call log; returns the number of entries.
MSRT_EXPORT int msrt_call_log(MsrtLogEntry* entries, int capacity);
// "MFXInitEx", "MFXVideoCORE_SyncOperation", ...
MSRT_EXPORT const char* msrt_call_name(MsrtCall call);
MSRT_EXPORT MsrtCounters msrt_counters(void);

// ---- the encoder ----
//
// The encoder works in pattern mode (after a reset) or in real mode. In pattern mode
// each coded frame is a payload of
// MSRT_PATTERN_HEADER_SIZE bytes describing the frame (see MsrtPatternFrame), padded
// to the payload size, and the parameter sets are fixed bytes. It behaves as a
// hardware encoder: the picture is read when it is submitted (video memory as the
// platform reaches it, see MsrtPlatform), the surface's Data.Locked stays raised until
// the frame's sync point has been synchronised (or the encoder is closed or reset),
// time stamps pass through (DecodeTimeStamp equal to TimeStamp, or in decode order and
// never above it when GopRefDist > 1 reorders), frame types follow GopPicSize,
// GopRefDist, IdrInterval (H.264: every (IdrInterval + 1)-th I frame is IDR; HEVC: 0
// makes only the first frame IDR, n every n-th I frame) and an IDR asked for in the
// encode control. With GopRefDist > 1 the B frames are held (MFX_ERR_MORE_DATA without
// a sync point) until their anchor comes, and empty submissions give back what is
// held, one frame per call, then MFX_ERR_MORE_DATA.
//
// In real mode the coded frames are decodable H.264 (libavcodec's libx264) or HEVC
// (libx265) at the QPs given, of the crop rectangle (an odd HEVC crop coded a pixel
// larger, see MsrtPlatform); the encoder is
// otherwise the same hardware encoder: pictures read at submission, surfaces locked
// until synchronised, I frames where the pattern mode puts them (FrameType as the codec
// coded each frame), B frames held with MFX_ERR_MORE_DATA until the codec gives them out,
// one thread and no look-ahead, so that without B frames every submission gives its coded
// frame. H.264 codes every I frame as an IDR picture. HEVC codes them as Intel's runtimes
// do: IDR frames as IDR pictures, the other I frames as CRA pictures, which start an open
// GOP (the B frames before a CRA picture in display order are its RASL pictures); a
// closed GOP (MFX_GOP_CLOSED) ends with a P frame where a B frame would be, as a GOP
// before an IDR frame does. Every IDR picture carries the parameter sets in front (a CRA
// picture none); GetVideoParam hands out the same sets
// (for HEVC the SPS buffer holds the SPS alone, the VPS comes through
// mfxExtCodingOptionVPS), and BufferSizeInKB covers a
// raw picture and any coded frame waiting. A coded frame larger than the room of the
// bitstream waits for the next call, which answers MFX_ERR_NOT_ENOUGH_BUFFER without
// taking its picture. msrt_set_payload_size and msrt_set_parameter_sets are for the
// pattern mode only.
enum MsrtEncodeMode {
    MSRT_MODE_PATTERN = 0,
    MSRT_MODE_REAL = 1,
};
// The mode of encoders initialised from now on.
MSRT_EXPORT void msrt_set_encode_mode(MsrtEncodeMode mode);

// Surfaces QueryIOSurf suggests: -1 (after a reset) for the encoder's own count,
// max(AsyncDepth, 1) + the frames it holds back: max(GopRefDist, 1) - 1 B frames (in
// real mode, with B frames, x265 holds 2 x B frames + 4, and one picture more when it
// codes slice regions); any other value is answered as it stands.
MSRT_EXPORT void msrt_set_surface_suggestion(int count);
// When the session fails after a frame whose coded buffer stayed empty: 0 (after a
// reset) from its submission on, the later EncodeFrameAsync calls refused at once; 1
// from that frame's SyncOperation on, the submissions before it taken, as Intel's
// runtime does while its encoding threads have not finished the frame (it shows either
// order, by timing).
MSRT_EXPORT void msrt_set_late_device_failure(int late);
// BufferSizeInKB that GetVideoParam reports: -1 (after a reset) for the encoder's own
// size, enough for a raw NV12 picture and the payload (at least what Init was given).
MSRT_EXPORT void msrt_set_buffer_size_kb(int kb);
// Bytes of each coded frame, MSRT_PATTERN_HEADER_SIZE at least (and after a reset). A
// bitstream with less room behind its data answers MFX_ERR_NOT_ENOUGH_BUFFER and the
// frame is not taken.
MSRT_EXPORT void msrt_set_payload_size(uint32_t bytes);
// Parameter sets GetVideoParam hands out through mfxExtCodingOptionSPSPPS; a null `sps`
// (and after a reset) gives each codec's fixed bytes. Buffers too small for them
// answer MFX_ERR_NOT_ENOUGH_BUFFER with SPSBufSize and PPSBufSize set to the sizes
// needed.
MSRT_EXPORT void msrt_set_parameter_sets(const uint8_t* sps, uint32_t spsSize, const uint8_t* pps, uint32_t ppsSize);
// The status SetHandle answers for this handle type without taking the handle (0 after
// a reset: the platform's handles are taken, see MsrtPlatform).
MSRT_EXPORT void msrt_set_handle_status(mfxHandleType type, mfxStatus status);
// Sync points number first .. first + count - 1 that the encoders hand out (1-based,
// counted since the last reset; count 0 means every one from first on) complete by
// `script`; the others complete at once with 0.
MSRT_EXPORT void msrt_set_encode_sync_script(int first, int count, const MsrtSyncScript* script);

// The parameters an encoder received by a successful Init or Reset, with copies of
// its extension buffers (ExtParam points to them; the arrays of an mfxExtMVCSeqDesc
// are copied too).
struct MsrtEncodeRecord {
    MsrtCall call;  // MSRT_ENCODE_INIT or MSRT_ENCODE_RESET
    int session;
    mfxVideoParam par;
};
MSRT_EXPORT int msrt_encode_record_count(void);
// Record `index` (0-based, in call order), valid until the next reset; null when there
// is none.
MSRT_EXPORT const MsrtEncodeRecord* msrt_encode_record(int index);

// One coded frame of the pattern mode, little-endian:
//   0 "MSRT"   4 u32 index   8 u16 frameType   10 u16 picStruct   12 u64 pts
//   20 u32 checksum   24 u16 width   26 u16 height   28 u32 size
// followed by filler bytes up to `size` (byte i is (index + i) & 0xFF).
#define MSRT_PATTERN_HEADER_SIZE 32u
struct MsrtPatternFrame {
    uint32_t index;      // display order since Init or Reset, from 0
    uint16_t frameType;  // as in the bitstream's FrameType
    uint16_t picStruct;
    uint64_t pts;        // the surface's TimeStamp
    uint32_t checksum;   // msrt_nv12_checksum of the picture as submitted
    uint16_t width;      // the crop rectangle read
    uint16_t height;
    uint32_t size;       // bytes of the whole payload
};
// Writes the payload of `frame` (frame->size bytes) to `out`.
MSRT_EXPORT void msrt_pattern_write(uint8_t* out, const MsrtPatternFrame* frame);
// Reads a payload; false when `data` holds none (wrong magic or size).
MSRT_EXPORT bool msrt_pattern_read(const uint8_t* data, uint32_t size, MsrtPatternFrame* frame);
// A checksum (PictureChecksum, eight bytes at a time) over the crop rectangle of an NV12
// picture: `height` rows of `width` luma bytes from y + cropY * pitch + cropX, then
// height / 2 rows of `width` interleaved chroma bytes from uv + (cropY / 2) * pitch + cropX.
MSRT_EXPORT uint32_t msrt_nv12_checksum(const uint8_t* y, const uint8_t* uv, uint32_t pitch, uint16_t cropX,
                                        uint16_t cropY, uint16_t width, uint16_t height);

// ---- the video pre-processor ----
//
// The VPP of a session resizes and converts for real, through libswscale (bicubic,
// BT.601 studio range between YUV and RGB): RunFrameVPPAsync reads the crop rectangle
// of its input surface (NV12; YV12 as planar 4:2:0 with separate U and V planes, U
// pointer and V pointer at half pitch; YUY2; RGB4; P010) and writes it, resized, into
// the crop rectangle of its output surface (NV12, P010, RGB4); video memory is reached
// as the platform reaches it (see MsrtPlatform), system memory through the surfaces'
// plane pointers. The surfaces carry the FourCCs of Init, crops of even
// position and size for the 4:2:0 and 4:2:2 formats. Both surfaces are done with when
// the call returns; each output gets a sync point of its own, which completes at once,
// and the input's TimeStamp and FrameOrder. An output surface that is still locked
// (Data.Locked raised, as the encoder holds its input) is refused with
// MFX_ERR_UNDEFINED_BEHAVIOR. A call without input that owes nothing answers
// MFX_ERR_MORE_DATA. Warnings without output (MFX_WRN_DEVICE_BUSY) are scripted with
// msrt_fail. Init and Reset take the extension buffers mfxExtVPPDoNotUse and
// mfxExtMVCSeqDesc, each once.

// Surfaces QueryIOSurf suggests for the input (request 0) and the output (request 1):
// -1 (after a reset) for the VPP's own count, max(AsyncDepth, 1); any other value is
// answered as it stands.
MSRT_EXPORT void msrt_set_vpp_surface_suggestion(int input, int output);
// Calls number first .. first + count - 1 of RunFrameVPPAsync (1-based, counted as
// msrt_fail counts them, since the last reset; count 0 means every one from first on)
// that give an output answer MFX_ERR_MORE_SURFACE with it: the VPP then owes one more
// output of the same picture, which the next call gives, whatever input that call is
// handed (its input is not taken).
MSRT_EXPORT void msrt_set_vpp_more_surface(int first, int count);
// VPPs initialised and not closed (not touched by msrt_reset).
MSRT_EXPORT int msrt_vpps_open(void);

// The parameters a VPP received by a successful Init or Reset, with copies of its
// extension buffers (ExtParam points to them; the algorithm list of an
// mfxExtVPPDoNotUse and the arrays of an mfxExtMVCSeqDesc are copied too).
struct MsrtVppRecord {
    MsrtCall call;  // MSRT_VPP_INIT or MSRT_VPP_RESET
    int session;
    mfxVideoParam par;
};
MSRT_EXPORT int msrt_vpp_record_count(void);
// Record `index` (0-based, in call order), valid until the next reset; null when there
// is none.
MSRT_EXPORT const MsrtVppRecord* msrt_vpp_record(int index);

// Used by the runtime module: the suggestion for request `which` (0 input, 1 output),
// whether call number `call` answers MFX_ERR_MORE_SURFACE, the count of open VPPs and
// the records.
MSRT_EXPORT int msrt_vpp_surface_suggestion(int which);
MSRT_EXPORT bool msrt_vpp_more_surface(int call);
MSRT_EXPORT void msrt_count_vpp(int delta);
MSRT_EXPORT void msrt_record_vpp(MsrtCall call, int session, const mfxVideoParam* par);

// A sync point that belongs to no session: any session synchronises it by the script.
// It lives until the next reset.
MSRT_EXPORT mfxSyncPoint msrt_make_sync_point(const MsrtSyncScript* script);

// Notes that code running inside the runtime (a test plug-in) leaves for the test,
// one text per event; msrt_notes joins them with "\n" into `buffer` (cut to fit,
// always terminated) and returns the full length.
MSRT_EXPORT void msrt_note(const char* text);
MSRT_EXPORT int msrt_notes(char* buffer, int size);

// ---- used by the runtime module ----

// Counts one call of `call`; true with *status when a test scripted it to fail. A
// warning scripted with msrt_warn goes into *warning (0 when none).
MSRT_EXPORT bool msrt_enter(MsrtCall call, mfxStatus* status, mfxStatus* warning);
MSRT_EXPORT void msrt_log(MsrtCall call, int session, int64_t argument, mfxStatus result);
MSRT_EXPORT void msrt_count(int MsrtCounters::*counter, int delta);
MSRT_EXPORT mfxVersion msrt_version(void);
MSRT_EXPORT mfxStatus msrt_init_status(mfxIMPL implementation);
MSRT_EXPORT int msrt_any_adapter(void);
// A serial number for a new session (1, 2, ... since the last reset).
MSRT_EXPORT int msrt_next_session(void);
// A sync point of session `owner`, released with the session (msrt_release_sync_points).
MSRT_EXPORT mfxSyncPoint msrt_sync_point_create(int owner, const MsrtSyncScript* script);
MSRT_EXPORT void msrt_release_sync_points(int owner);
// Synchronises a sync point by its script, waiting at most `waitMs`:
// MFX_ERR_NULL_PTR for a null one, MFX_ERR_INVALID_HANDLE for an unknown one.
MSRT_EXPORT mfxStatus msrt_sync_operation(mfxSyncPoint syncPoint, mfxU32 waitMs);
MSRT_EXPORT int msrt_surface_suggestion(void);
MSRT_EXPORT MsrtEncodeMode msrt_encode_mode(void);
MSRT_EXPORT bool msrt_late_device_failure(void);
MSRT_EXPORT int msrt_buffer_size_kb(void);
MSRT_EXPORT uint32_t msrt_payload_size(void);
// Copies the SPS (which 0), PPS (which 1) or VPS (which 2, HEVC only; none with sets of
// msrt_set_parameter_sets) for `codecId` into `buffer` when it fits `capacity`; returns
// its size.
MSRT_EXPORT uint32_t msrt_parameter_set(int which, mfxU32 codecId, uint8_t* buffer, uint32_t capacity);
MSRT_EXPORT mfxStatus msrt_handle_status(mfxHandleType type);
// The script of the next sync point an encoder hands out.
MSRT_EXPORT MsrtSyncScript msrt_next_encode_sync_script(void);
MSRT_EXPORT void msrt_record_encode(MsrtCall call, int session, const mfxVideoParam* par);

// ---- general user plug-ins and encoder regions ----
//
// A general plug-in (MFXVideoUSER_Register with type 0, MFX_PLUGINTYPE_VIDEO_GENERAL)
// is initialised with PluginInit, then asked for GetPluginParam; it needs Submit,
// Execute and FreeResources. Its core interface (every registered plug-in's) gives
// GetCoreParam, the session's device handles through GetHandle, reference counts on
// frame data (IncreaseReference and DecreaseReference raise and lower Data.Locked; a
// count already at 0 is not lowered: MFX_ERR_UNDEFINED_BEHAVIOR) and a FrameAllocator
// that forwards each call to the allocator the session holds at that moment
// (SetFrameAllocator; MFX_ERR_NOT_INITIALIZED without one).
//
// MFXVideoUSER_ProcessFrameAsync runs the plug-in's task at once, on the caller's
// thread: Submit (a negative status or MFX_WRN_DEVICE_BUSY from it is returned as it
// is, without a sync point), then Execute until it answers neither MFX_TASK_WORKING
// nor MFX_TASK_BUSY (MSRT_MAX_EXECUTE_CALLS calls at most; a task still working then
// ends with MFX_ERR_ABORTED), then FreeResources with Execute's last status. It returns
// a sync point of the session (and Submit's warning, if any), which SyncOperation
// answers with that status: the output surface is written before the call returns.
// Busy answers are scripted as for any entry point:
// msrt_fail(MSRT_USER_PROCESS_FRAME_ASYNC, first, count, MFX_WRN_DEVICE_BUSY) answers
// busy without calling the plug-in. Unregister, and closing the session, call
// PluginClose.
//
// Every call the runtime makes into a general plug-in leaves a note "<method>=<status>"
// ("PluginInit=0", "GetPluginParam=0", "Submit=0", "Execute=8", "FreeResources=0",
// "PluginClose=0"; not for the PluginClose of a session being closed).
#define MSRT_MAX_EXECUTE_CALLS 100000
// References that plug-ins have raised through their core interface and not lowered.
MSRT_EXPORT int msrt_plugin_references(void);

// Slice regions: an HEVC encoder takes the region buffer (mfxExtHEVCRegion with
// RegionType MFX_HEVC_REGION_SLICE, RegionId below max(NumSlice, 1) and RegionEncoding
// ON or OFF; anything else is refused with MFX_ERR_INVALID_VIDEO_PARAM). With
// RegionEncoding MFX_HEVC_REGION_ENCODING_ON it codes slice RegionId of every picture:
// in pattern mode its payloads carry the region mark right behind the header, "RG" and
// the u16 region id, and are at least MSRT_PATTERN_HEADER_SIZE + MSRT_REGION_MARK_SIZE
// bytes. In real mode the encoders of the same settings whose regions differ (each in
// its own session) share one libx265 codec, which codes every picture once, when the
// first region submits it, in max(NumSlice, 1) slices (at most one per row of 32-pixel
// coding blocks; more are refused with MFX_ERR_INVALID_VIDEO_PARAM); each region's
// coded frame is its slice, region 0's with the parameter sets in front, so that the
// regions' frames written in region order make one access unit. An encoder joins the
// shared codec of the other regions only while that has coded nothing yet. With
// MFX_HEVC_REGION_ENCODING_OFF it codes whole pictures.
#define MSRT_REGION_MARK_SIZE 4u
// The region id a pattern-mode payload is marked with; -1 for an unmarked payload or
// none at all.
MSRT_EXPORT int msrt_pattern_region(const uint8_t* data, uint32_t size);

// Used by the runtime module: a plug-in raised (+1) or lowered (-1) a reference.
MSRT_EXPORT void msrt_count_plugin_reference(int delta);
