// DXVA2 as the library's Direct3D 9 device and frame allocator use it: the Direct3D
// device manager with its device handles, the decoder and processor services that
// create surfaces, and video processors with their descriptions.
// This is the library's own stand-in, working in CPU memory (see D3DStandIn.h).
#pragma once

#include "platform/D3D9.h"

// Passed as the dxvaType argument of CreateSurface, which is a plain DWORD; the unscoped enum
// converts without a cast.
enum DXVA2_VideoRenderTargetType : DWORD {
    DXVA2_VideoDecoderRenderTarget = 0,
    DXVA2_VideoProcessorRenderTarget = 1,
    DXVA2_VideoSoftwareRenderTarget = 2,
};

// Both are failures for FAILED(). In DXVA2 the first means that the manager has no device yet. The
// second means that the device was replaced after the handle was opened, so the caller closes the
// handle and opens another.
constexpr HRESULT DXVA2_E_NOT_INITIALIZED = static_cast<HRESULT>(0x80041000u);
constexpr HRESULT DXVA2_E_NEW_VIDEO_DEVICE = static_cast<HRESULT>(0x80041001u);

// The widths add up to 8 + 4 + 3 + 3 + 4 + 5 + 5 = 32 bits. A value too large for its field loses
// its upper bits: 8 stored in the 3-bit NominalRange becomes 0.
struct DXVA2_ExtendedFormat {
    UINT SampleFormat : 8;
    UINT VideoChromaSubsampling : 4;
    UINT NominalRange : 3;
    UINT VideoTransferMatrix : 3;
    UINT VideoLighting : 4;
    UINT VideoPrimaries : 5;
    UINT VideoTransferFunction : 5;
};
// One more bit would spill into a second UINT and shift every structure that embeds this one.
static_assert(sizeof(DXVA2_ExtendedFormat) == 4, "the extended format packs into 32 bits");

// A fraction keeps broadcast rates exact: 30000/1001 stands for about 29.97 per second.
struct DXVA2_Frequency {
    UINT Numerator;
    UINT Denominator;
};

// The input and output rates are separate because a processor may produce frames at another rate
// than it receives samples, as when both fields of an interlaced frame become frames.
struct DXVA2_VideoDesc {
    UINT SampleWidth;
    UINT SampleHeight;
    DXVA2_ExtendedFormat SampleFormat;
    D3DFORMAT Format;
    DXVA2_Frequency InputSampleFreq;
    DXVA2_Frequency OutputFrameFreq;
    UINT UABProtectionLevel;
    UINT Reserved;
};

// Components have 16 bits and Cr comes first, so brace initialisation must follow that order. An
// 8-bit level moves to the upper byte: video black, Y = 16, becomes 0x1000, and neutral chroma 128
// becomes 0x8000.
struct DXVA2_AYUVSample16 {
    uint16_t Cr;
    uint16_t Cb;
    uint16_t Y;
    uint16_t Alpha;
};

// 16.16 fixed point.
struct DXVA2_Fixed32 {
    // The number is Value + Fraction / 65536, with the fraction first in memory, so 1.0 is {0, 1}.
    // Only Value is signed and the fraction always adds: -0.25 is Value = -1 with Fraction =
    // 0xC000, that is -1 + 0.75.
    uint16_t Fraction;
    int16_t Value;
};

// Neutral settings are 0 for brightness and hue but 1.0 for contrast and saturation, so a
// zero-filled structure is not neutral.
struct DXVA2_ProcAmpValues {
    DXVA2_Fixed32 Brightness;
    DXVA2_Fixed32 Contrast;
    DXVA2_Fixed32 Hue;
    DXVA2_Fixed32 Saturation;
};

// BackgroundColor is given as AYUV even when the render target is RGB.
struct DXVA2_VideoProcessBltParams {
    int64_t TargetFrame;
    RECT TargetRect;
    UINT ConstrictionSizeX;
    UINT ConstrictionSizeY;
    UINT StreamingFlags;
    DXVA2_AYUVSample16 BackgroundColor;
    DXVA2_ExtendedFormat DestFormat;
    DXVA2_ProcAmpValues ProcAmpValues;
    DXVA2_Fixed32 Alpha;
    UINT DestData;
};

// SrcSurface is a plain pointer that takes no reference, so the surface must be kept alive while
// the sample is in use. SrcRect refers to the source surface and DstRect to the target; different
// sizes ask for scaling.
struct DXVA2_VideoSample {
    int64_t Start;
    int64_t End;
    DXVA2_ExtendedFormat SampleFormat;
    IDirect3DSurface9* SrcSurface;
    RECT SrcRect;
    RECT DstRect;
    DXVA2_Fixed32 PlanarAlpha;
    DWORD SampleData;
};

struct IDirectXVideoProcessor : IUnknown {
    virtual HRESULT GetCreationParameters(GUID* deviceGuid, DXVA2_VideoDesc* videoDesc,
                                          D3DFORMAT* renderTargetFormat, UINT* maxSubStreams) = 0;
};

// Callers size the `surfaces` array for the extra one: backBuffers = 3 fills four entries, each a
// reference to release separately.
struct IDirectXVideoAccelerationService : IUnknown {
    // Makes backBuffers + 1 surfaces into `surfaces`.
    virtual HRESULT CreateSurface(UINT width, UINT height, UINT backBuffers, D3DFORMAT format, D3DPOOL pool,
                                  DWORD usage, DWORD dxvaType, IDirect3DSurface9** surfaces,
                                  HANDLE* sharedHandle) = 0;
};

// Adds no methods; surfaces for decoding come from the inherited CreateSurface.
struct IDirectXVideoDecoderService : IDirectXVideoAccelerationService {};

struct IDirectXVideoProcessorService : IDirectXVideoAccelerationService {
    virtual HRESULT CreateVideoProcessor(REFGUID deviceGuid, const DXVA2_VideoDesc* videoDesc,
                                         D3DFORMAT renderTargetFormat, UINT maxSubStreams,
                                         IDirectXVideoProcessor** processor) = 0;
};

// The usual order is ResetDevice to hand over the device, OpenDeviceHandle, then GetVideoService
// with that handle, and CloseDeviceHandle at the end. TestDevice tells a holder whether its handle
// still fits the current device.
struct IDirect3DDeviceManager9 : IUnknown {
    // Expects the token delivered when this manager was created, which ties the call to the
    // manager's creator.
    virtual HRESULT ResetDevice(IDirect3DDevice9* device, UINT resetToken) = 0;
    virtual HRESULT OpenDeviceHandle(HANDLE* deviceHandle) = 0;
    virtual HRESULT CloseDeviceHandle(HANDLE deviceHandle) = 0;
    virtual HRESULT TestDevice(HANDLE deviceHandle) = 0;
    virtual HRESULT GetVideoService(HANDLE deviceHandle, REFIID riid, void** service) = 0;
};

// {FC51A551-D5E7-11D9-AF55-00054E43FF02}
constexpr GUID IID_IDirectXVideoDecoderService = {
    0xFC51A551, 0xD5E7, 0x11D9, {0xAF, 0x55, 0x00, 0x05, 0x4E, 0x43, 0xFF, 0x02}};
// {FC51A552-D5E7-11D9-AF55-00054E43FF02}
constexpr GUID IID_IDirectXVideoProcessorService = {
    0xFC51A552, 0xD5E7, 0x11D9, {0xAF, 0x55, 0x00, 0x05, 0x4E, 0x43, 0xFF, 0x02}};
// {5A54A0C9-C7EC-4BD9-8EDE-F3C75DC4393B}
constexpr GUID DXVA2_VideoProcProgressiveDevice = {
    0x5A54A0C9, 0xC7EC, 0x4BD9, {0x8E, 0xDE, 0xF3, 0xC7, 0x5D, 0xC4, 0x39, 0x3B}};
// The stand-in's own identifiers for the other interfaces.
constexpr GUID IID_IDirect3DDeviceManager9 = {
    0x7A3C0301, 0x5D1E, 0x4B7A, {0x9E, 0x10, 0x54, 0x6F, 0x76, 0x69, 0x6D, 0x31}};
constexpr GUID IID_IDirectXVideoAccelerationService = {
    0x7A3C0302, 0x5D1E, 0x4B7A, {0x9E, 0x10, 0x54, 0x6F, 0x76, 0x69, 0x6D, 0x32}};
constexpr GUID IID_IDirectXVideoProcessor = {
    0x7A3C0303, 0x5D1E, 0x4B7A, {0x9E, 0x10, 0x54, 0x6F, 0x76, 0x69, 0x6D, 0x33}};

// Keep resetToken together with the manager, since ResetDevice needs it.
HRESULT DXVA2CreateDirect3DDeviceManager9(UINT* resetToken, IDirect3DDeviceManager9** manager);
// `riid` names the decoder or the processor service.
HRESULT DXVA2CreateVideoService(IDirect3DDevice9* device, REFIID riid, void** service);
