// The driver's entry point, __vaDriverInit_1_17, and its tables: every call is counted and
// may be scripted to fail (vad_fail), goes to the display's VaDriver and is logged. The
// calls the driver does not serve answer VA_STATUS_ERROR_UNIMPLEMENTED.
#include <va/va_backend.h>
#include <va/va_backend_vpp.h>

#include <new>

#include "EncodeCapabilities.h"
#include "PixelLayout.h"
#include "VaDriver.h"
#include "VaDriverControl.h"

namespace {

constexpr int kMaxAttributes = 32;  // as VaDriver keeps at most in a config
constexpr const char* kVendor = "Tovimar CPU VA driver for tests";

struct Note {
    uint32_t object = VA_INVALID_ID;
    int64_t detail = 0;
};

VaDriver* DriverOf(VADriverContextP ctx) {
    return ctx != nullptr ? static_cast<VaDriver*>(ctx->pDriverData) : nullptr;
}

// Counts, scripts, runs and logs one call. `body` may fill in the note (the objects it
// makes).
template <typename Body>
VAStatus Run(VADriverContextP ctx, VadCall call, Note note, Body body) {
    VAStatus status = VA_STATUS_SUCCESS;
    if (!vad_enter(call, &status)) {
        VaDriver* driver = DriverOf(ctx);
        if (driver == nullptr) {
            status = VA_STATUS_ERROR_INVALID_CONTEXT;
        } else {
            try {
                status = body(*driver, note);
            } catch (const std::bad_alloc&) {
                status = VA_STATUS_ERROR_ALLOCATION_FAILED;
            } catch (...) {
                status = VA_STATUS_ERROR_OPERATION_FAILED;
            }
        }
    }
    vad_log(call, note.object, note.detail, status);
    return status;
}

VAStatus Unimplemented(VADriverContextP ctx, VadCall call) {
    return Run(ctx, call, Note{}, [](VaDriver&, Note&) { return VA_STATUS_ERROR_UNIMPLEMENTED; });
}

VAStatus Terminate(VADriverContextP ctx) {
    VAStatus status = VA_STATUS_SUCCESS;
    const bool scripted = vad_enter(VAD_TERMINATE, &status);
    VaDriver* driver = DriverOf(ctx);
    int abandoned = 0;
    if (!scripted && driver != nullptr) {
        abandoned = driver->Terminate();
        delete driver;
        ctx->pDriverData = nullptr;
    }
    vad_log(VAD_TERMINATE, VA_INVALID_ID, abandoned, status);
    return status;
}

VAStatus QueryConfigProfiles(VADriverContextP ctx, VAProfile* profiles, int* count) {
    return Run(ctx, VAD_QUERY_CONFIG_PROFILES, Note{}, [&](VaDriver&, Note& note) {
        if (profiles == nullptr || count == nullptr) return VA_STATUS_ERROR_INVALID_PARAMETER;
        *count = EncodeCapabilities::Profiles(profiles);
        note.detail = *count;
        return VA_STATUS_SUCCESS;
    });
}

VAStatus QueryConfigEntrypoints(VADriverContextP ctx, VAProfile profile, VAEntrypoint* entrypoints, int* count) {
    return Run(ctx, VAD_QUERY_CONFIG_ENTRYPOINTS, Note{VA_INVALID_ID, profile}, [&](VaDriver& driver, Note&) {
        return driver.QueryConfigEntrypoints(profile, entrypoints, count);
    });
}

VAStatus GetConfigAttributes(VADriverContextP ctx, VAProfile profile, VAEntrypoint entrypoint,
                             VAConfigAttrib* attributes, int count) {
    return Run(ctx, VAD_GET_CONFIG_ATTRIBUTES, Note{VA_INVALID_ID, profile}, [&](VaDriver& driver, Note&) {
        return driver.GetConfigAttributes(profile, entrypoint, attributes, count);
    });
}

VAStatus CreateConfig(VADriverContextP ctx, VAProfile profile, VAEntrypoint entrypoint, VAConfigAttrib* attributes,
                      int count, VAConfigID* config) {
    return Run(ctx, VAD_CREATE_CONFIG, Note{VA_INVALID_ID, profile}, [&](VaDriver& driver, Note& note) {
        const VAStatus status = driver.CreateConfig(profile, entrypoint, attributes, count, config);
        if (status == VA_STATUS_SUCCESS) note.object = *config;
        return status;
    });
}

VAStatus DestroyConfig(VADriverContextP ctx, VAConfigID config) {
    return Run(ctx, VAD_DESTROY_CONFIG, Note{config, 0},
               [&](VaDriver& driver, Note&) { return driver.DestroyConfig(config); });
}

VAStatus QueryConfigAttributes(VADriverContextP ctx, VAConfigID config, VAProfile* profile, VAEntrypoint* entrypoint,
                               VAConfigAttrib* attributes, int* count) {
    return Run(ctx, VAD_QUERY_CONFIG_ATTRIBUTES, Note{config, 0}, [&](VaDriver& driver, Note&) {
        return driver.QueryConfigAttributes(config, profile, entrypoint, attributes, count);
    });
}

VAStatus CreateSurfaces(VADriverContextP ctx, int width, int height, int format, int count, VASurfaceID* surfaces) {
    return Run(ctx, VAD_CREATE_SURFACES, Note{VA_INVALID_ID, format}, [&](VaDriver& driver, Note& note) {
        if (width <= 0 || height <= 0 || count <= 0) return VA_STATUS_ERROR_INVALID_PARAMETER;
        const VAStatus status = driver.CreateSurfaces(static_cast<unsigned>(format), static_cast<unsigned>(width),
                                                      static_cast<unsigned>(height), surfaces,
                                                      static_cast<unsigned>(count), nullptr, 0);
        if (status == VA_STATUS_SUCCESS) note.object = surfaces[0];
        return status;
    });
}

VAStatus CreateSurfaces2(VADriverContextP ctx, unsigned format, unsigned width, unsigned height, VASurfaceID* surfaces,
                         unsigned count, VASurfaceAttrib* attributes, unsigned attributeCount) {
    return Run(ctx, VAD_CREATE_SURFACES2, Note{VA_INVALID_ID, format}, [&](VaDriver& driver, Note& note) {
        const VAStatus status =
            driver.CreateSurfaces(format, width, height, surfaces, count, attributes, attributeCount);
        if (status == VA_STATUS_SUCCESS) note.object = surfaces[0];
        return status;
    });
}

VAStatus DestroySurfaces(VADriverContextP ctx, VASurfaceID* surfaces, int count) {
    const uint32_t first = surfaces != nullptr && count > 0 ? surfaces[0] : VA_INVALID_ID;
    return Run(ctx, VAD_DESTROY_SURFACES, Note{first, count},
               [&](VaDriver& driver, Note&) { return driver.DestroySurfaces(surfaces, count); });
}

VAStatus CreateContext(VADriverContextP ctx, VAConfigID config, int width, int height, int, VASurfaceID* targets,
                       int count, VAContextID* context) {
    return Run(ctx, VAD_CREATE_CONTEXT, Note{VA_INVALID_ID, count}, [&](VaDriver& driver, Note& note) {
        const VAStatus status = driver.CreateContext(config, width, height, targets, count, context);
        if (status == VA_STATUS_SUCCESS) note.object = *context;
        return status;
    });
}

VAStatus DestroyContext(VADriverContextP ctx, VAContextID context) {
    return Run(ctx, VAD_DESTROY_CONTEXT, Note{context, 0},
               [&](VaDriver& driver, Note&) { return driver.DestroyContext(context); });
}

VAStatus CreateBuffer(VADriverContextP ctx, VAContextID context, VABufferType type, unsigned size, unsigned elements,
                      void* data, VABufferID* buffer) {
    return Run(ctx, VAD_CREATE_BUFFER, Note{VA_INVALID_ID, type}, [&](VaDriver& driver, Note& note) {
        const VAStatus status = driver.CreateBuffer(context, type, size, elements, data, buffer);
        if (status == VA_STATUS_SUCCESS) note.object = *buffer;
        return status;
    });
}

VAStatus BufferSetNumElements(VADriverContextP ctx, VABufferID buffer, unsigned elements) {
    return Run(ctx, VAD_BUFFER_SET_NUM_ELEMENTS, Note{buffer, elements},
               [&](VaDriver& driver, Note&) { return driver.BufferSetNumElements(buffer, elements); });
}

VAStatus MapBuffer(VADriverContextP ctx, VABufferID buffer, void** data) {
    return Run(ctx, VAD_MAP_BUFFER, Note{buffer, 0},
               [&](VaDriver& driver, Note&) { return driver.MapBuffer(buffer, data); });
}

VAStatus UnmapBuffer(VADriverContextP ctx, VABufferID buffer) {
    return Run(ctx, VAD_UNMAP_BUFFER, Note{buffer, 0},
               [&](VaDriver& driver, Note&) { return driver.UnmapBuffer(buffer); });
}

VAStatus DestroyBuffer(VADriverContextP ctx, VABufferID buffer) {
    return Run(ctx, VAD_DESTROY_BUFFER, Note{buffer, 0},
               [&](VaDriver& driver, Note&) { return driver.DestroyBuffer(buffer); });
}

VAStatus BeginPicture(VADriverContextP ctx, VAContextID context, VASurfaceID target) {
    return Run(ctx, VAD_BEGIN_PICTURE, Note{target, 0},
               [&](VaDriver& driver, Note&) { return driver.BeginPicture(context, target); });
}

VAStatus RenderPicture(VADriverContextP ctx, VAContextID context, VABufferID* buffers, int count) {
    return Run(ctx, VAD_RENDER_PICTURE, Note{context, count},
               [&](VaDriver& driver, Note&) { return driver.RenderPicture(context, buffers, count); });
}

VAStatus EndPicture(VADriverContextP ctx, VAContextID context) {
    return Run(ctx, VAD_END_PICTURE, Note{context, 0},
               [&](VaDriver& driver, Note&) { return driver.EndPicture(context); });
}

VAStatus SyncSurface(VADriverContextP ctx, VASurfaceID surface) {
    return Run(ctx, VAD_SYNC_SURFACE, Note{surface, 0},
               [&](VaDriver& driver, Note&) { return driver.SyncSurface(surface); });
}

VAStatus SyncSurface2(VADriverContextP ctx, VASurfaceID surface, uint64_t) {
    return Run(ctx, VAD_SYNC_SURFACE2, Note{surface, 0},
               [&](VaDriver& driver, Note&) { return driver.SyncSurface(surface); });
}

VAStatus SyncBuffer(VADriverContextP ctx, VABufferID buffer, uint64_t) {
    return Run(ctx, VAD_SYNC_BUFFER, Note{buffer, 0},
               [&](VaDriver& driver, Note&) { return driver.SyncBuffer(buffer); });
}

VAStatus QuerySurfaceStatus(VADriverContextP ctx, VASurfaceID surface, VASurfaceStatus* status) {
    return Run(ctx, VAD_QUERY_SURFACE_STATUS, Note{surface, 0},
               [&](VaDriver& driver, Note&) { return driver.QuerySurfaceStatus(surface, status); });
}

VAStatus QuerySurfaceAttributes(VADriverContextP ctx, VAConfigID config, VASurfaceAttrib* attributes,
                                unsigned* count) {
    return Run(ctx, VAD_QUERY_SURFACE_ATTRIBUTES, Note{config, 0},
               [&](VaDriver& driver, Note&) { return driver.QuerySurfaceAttributes(config, attributes, count); });
}

VAStatus QueryImageFormats(VADriverContextP ctx, VAImageFormat* formats, int* count) {
    return Run(ctx, VAD_QUERY_IMAGE_FORMATS, Note{}, [&](VaDriver&, Note& note) {
        if (formats == nullptr || count == nullptr) return VA_STATUS_ERROR_INVALID_PARAMETER;
        *count = PixelLayout::ImageFormats(formats, PixelLayout::kImageFormatCount);
        note.detail = *count;
        return VA_STATUS_SUCCESS;
    });
}

VAStatus CreateImage(VADriverContextP ctx, VAImageFormat* format, int width, int height, VAImage* image) {
    const int64_t fourcc = format != nullptr ? format->fourcc : 0;
    return Run(ctx, VAD_CREATE_IMAGE, Note{VA_INVALID_ID, fourcc}, [&](VaDriver& driver, Note& note) {
        const VAStatus status = driver.CreateImage(format, width, height, image);
        if (status == VA_STATUS_SUCCESS) note.object = image->image_id;
        return status;
    });
}

VAStatus DeriveImage(VADriverContextP ctx, VASurfaceID surface, VAImage* image) {
    return Run(ctx, VAD_DERIVE_IMAGE, Note{surface, 0}, [&](VaDriver& driver, Note& note) {
        const VAStatus status = driver.DeriveImage(surface, image);
        if (status == VA_STATUS_SUCCESS) note.detail = image->format.fourcc;
        return status;
    });
}

VAStatus DestroyImage(VADriverContextP ctx, VAImageID image) {
    return Run(ctx, VAD_DESTROY_IMAGE, Note{image, 0},
               [&](VaDriver& driver, Note&) { return driver.DestroyImage(image); });
}

VAStatus GetImage(VADriverContextP ctx, VASurfaceID surface, int x, int y, unsigned width, unsigned height,
                  VAImageID image) {
    return Run(ctx, VAD_GET_IMAGE, Note{surface, image},
               [&](VaDriver& driver, Note&) { return driver.GetImage(surface, x, y, width, height, image); });
}

VAStatus PutImage(VADriverContextP ctx, VASurfaceID surface, VAImageID image, int srcX, int srcY, unsigned srcWidth,
                  unsigned srcHeight, int destX, int destY, unsigned destWidth, unsigned destHeight) {
    return Run(ctx, VAD_PUT_IMAGE, Note{surface, image}, [&](VaDriver& driver, Note&) {
        return driver.PutImage(surface, image, srcX, srcY, srcWidth, srcHeight, destX, destY, destWidth, destHeight);
    });
}

VAStatus BufferInfo(VADriverContextP ctx, VABufferID buffer, VABufferType* type, unsigned* size, unsigned* elements) {
    return Run(ctx, VAD_BUFFER_INFO, Note{buffer, 0},
               [&](VaDriver& driver, Note&) { return driver.BufferInfo(buffer, type, size, elements); });
}

VAStatus QuerySubpictureFormats(VADriverContextP ctx, VAImageFormat*, unsigned* flags, unsigned* count) {
    return Run(ctx, VAD_QUERY_SUBPICTURE_FORMATS, Note{}, [&](VaDriver&, Note&) {
        if (count == nullptr) return VA_STATUS_ERROR_INVALID_PARAMETER;
        *count = 0;
        if (flags != nullptr) *flags = 0;
        return VA_STATUS_SUCCESS;
    });
}

VAStatus QueryDisplayAttributes(VADriverContextP ctx, VADisplayAttribute*, int* count) {
    return Run(ctx, VAD_QUERY_DISPLAY_ATTRIBUTES, Note{}, [&](VaDriver&, Note&) {
        if (count == nullptr) return VA_STATUS_ERROR_INVALID_PARAMETER;
        *count = 0;
        return VA_STATUS_SUCCESS;
    });
}

// The calls the driver does not serve.
#define TOVIMAR_UNIMPLEMENTED(name, call, ...) \
    VAStatus name(VADriverContextP ctx, __VA_ARGS__) { return Unimplemented(ctx, call); }

TOVIMAR_UNIMPLEMENTED(QuerySurfaceError, VAD_QUERY_SURFACE_ERROR, VASurfaceID, VAStatus, void**)
TOVIMAR_UNIMPLEMENTED(PutSurface, VAD_PUT_SURFACE, VASurfaceID, void*, short, short, unsigned short, unsigned short,
                      short, short, unsigned short, unsigned short, VARectangle*, unsigned int, unsigned int)
TOVIMAR_UNIMPLEMENTED(SetImagePalette, VAD_SET_IMAGE_PALETTE, VAImageID, unsigned char*)
TOVIMAR_UNIMPLEMENTED(CreateSubpicture, VAD_CREATE_SUBPICTURE, VAImageID, VASubpictureID*)
TOVIMAR_UNIMPLEMENTED(DestroySubpicture, VAD_DESTROY_SUBPICTURE, VASubpictureID)
TOVIMAR_UNIMPLEMENTED(SetSubpictureImage, VAD_SET_SUBPICTURE_IMAGE, VASubpictureID, VAImageID)
TOVIMAR_UNIMPLEMENTED(SetSubpictureChromakey, VAD_SET_SUBPICTURE_CHROMAKEY, VASubpictureID, unsigned int,
                      unsigned int, unsigned int)
TOVIMAR_UNIMPLEMENTED(SetSubpictureGlobalAlpha, VAD_SET_SUBPICTURE_GLOBAL_ALPHA, VASubpictureID, float)
TOVIMAR_UNIMPLEMENTED(AssociateSubpicture, VAD_ASSOCIATE_SUBPICTURE, VASubpictureID, VASurfaceID*, int, short, short,
                      unsigned short, unsigned short, short, short, unsigned short, unsigned short, unsigned int)
TOVIMAR_UNIMPLEMENTED(DeassociateSubpicture, VAD_DEASSOCIATE_SUBPICTURE, VASubpictureID, VASurfaceID*, int)
TOVIMAR_UNIMPLEMENTED(GetDisplayAttributes, VAD_GET_DISPLAY_ATTRIBUTES, VADisplayAttribute*, int)
TOVIMAR_UNIMPLEMENTED(SetDisplayAttributes, VAD_SET_DISPLAY_ATTRIBUTES, VADisplayAttribute*, int)
TOVIMAR_UNIMPLEMENTED(LockSurface, VAD_LOCK_SURFACE, VASurfaceID, unsigned int*, unsigned int*, unsigned int*,
                      unsigned int*, unsigned int*, unsigned int*, unsigned int*, unsigned int*, void**)
TOVIMAR_UNIMPLEMENTED(UnlockSurface, VAD_UNLOCK_SURFACE, VASurfaceID)
TOVIMAR_UNIMPLEMENTED(GetSurfaceAttributes, VAD_GET_SURFACE_ATTRIBUTES, VAConfigID, VASurfaceAttrib*, unsigned int)
TOVIMAR_UNIMPLEMENTED(AcquireBufferHandle, VAD_ACQUIRE_BUFFER_HANDLE, VABufferID, VABufferInfo*)
TOVIMAR_UNIMPLEMENTED(ReleaseBufferHandle, VAD_RELEASE_BUFFER_HANDLE, VABufferID)
TOVIMAR_UNIMPLEMENTED(CreateMFContext, VAD_CREATE_MF_CONTEXT, VAMFContextID*)
TOVIMAR_UNIMPLEMENTED(MFAddContext, VAD_MF_ADD_CONTEXT, VAMFContextID, VAContextID)
TOVIMAR_UNIMPLEMENTED(MFReleaseContext, VAD_MF_RELEASE_CONTEXT, VAMFContextID, VAContextID)
TOVIMAR_UNIMPLEMENTED(MFSubmit, VAD_MF_SUBMIT, VAMFContextID, VAContextID*, int)
TOVIMAR_UNIMPLEMENTED(CreateBuffer2, VAD_CREATE_BUFFER2, VAContextID, VABufferType, unsigned int, unsigned int,
                      unsigned int*, unsigned int*, VABufferID*)
TOVIMAR_UNIMPLEMENTED(QueryProcessingRate, VAD_QUERY_PROCESSING_RATE, VAConfigID, VAProcessingRateParameter*,
                      unsigned int*)
TOVIMAR_UNIMPLEMENTED(ExportSurfaceHandle, VAD_EXPORT_SURFACE_HANDLE, VASurfaceID, uint32_t, uint32_t, void*)
TOVIMAR_UNIMPLEMENTED(Copy, VAD_COPY, VACopyObject*, VACopyObject*, VACopyOption)
TOVIMAR_UNIMPLEMENTED(QueryVideoProcFilters, VAD_QUERY_VIDEO_PROC_FILTERS, VAContextID, VAProcFilterType*,
                      unsigned int*)
TOVIMAR_UNIMPLEMENTED(QueryVideoProcFilterCaps, VAD_QUERY_VIDEO_PROC_FILTER_CAPS, VAContextID, VAProcFilterType,
                      void*, unsigned int*)
TOVIMAR_UNIMPLEMENTED(QueryVideoProcPipelineCaps, VAD_QUERY_VIDEO_PROC_PIPELINE_CAPS, VAContextID, VABufferID*,
                      unsigned int, VAProcPipelineCaps*)

#undef TOVIMAR_UNIMPLEMENTED

}  // namespace

extern "C" __attribute__((visibility("default"))) VAStatus __vaDriverInit_1_17(VADriverContextP ctx) {
    if (ctx == nullptr || ctx->vtable == nullptr) return VA_STATUS_ERROR_INVALID_CONTEXT;
    VaDriver* driver = new (std::nothrow) VaDriver();
    if (driver == nullptr) return VA_STATUS_ERROR_ALLOCATION_FAILED;
    ctx->pDriverData = driver;
    ctx->version_major = VA_MAJOR_VERSION;
    ctx->version_minor = VA_MINOR_VERSION;
    ctx->max_profiles = EncodeCapabilities::kProfileCount;
    ctx->max_entrypoints = 1;
    ctx->max_attributes = kMaxAttributes;
    ctx->max_image_formats = PixelLayout::kImageFormatCount;
    ctx->max_subpic_formats = 1;
    ctx->max_display_attributes = 1;
    ctx->str_vendor = kVendor;

    VADriverVTable& table = *ctx->vtable;
    table.vaTerminate = Terminate;
    table.vaQueryConfigProfiles = QueryConfigProfiles;
    table.vaQueryConfigEntrypoints = QueryConfigEntrypoints;
    table.vaGetConfigAttributes = GetConfigAttributes;
    table.vaCreateConfig = CreateConfig;
    table.vaDestroyConfig = DestroyConfig;
    table.vaQueryConfigAttributes = QueryConfigAttributes;
    table.vaCreateSurfaces = CreateSurfaces;
    table.vaDestroySurfaces = DestroySurfaces;
    table.vaCreateContext = CreateContext;
    table.vaDestroyContext = DestroyContext;
    table.vaCreateBuffer = CreateBuffer;
    table.vaBufferSetNumElements = BufferSetNumElements;
    table.vaMapBuffer = MapBuffer;
    table.vaUnmapBuffer = UnmapBuffer;
    table.vaDestroyBuffer = DestroyBuffer;
    table.vaBeginPicture = BeginPicture;
    table.vaRenderPicture = RenderPicture;
    table.vaEndPicture = EndPicture;
    table.vaSyncSurface = SyncSurface;
    table.vaQuerySurfaceStatus = QuerySurfaceStatus;
    table.vaQuerySurfaceError = QuerySurfaceError;
    table.vaPutSurface = PutSurface;
    table.vaQueryImageFormats = QueryImageFormats;
    table.vaCreateImage = CreateImage;
    table.vaDeriveImage = DeriveImage;
    table.vaDestroyImage = DestroyImage;
    table.vaSetImagePalette = SetImagePalette;
    table.vaGetImage = GetImage;
    table.vaPutImage = PutImage;
    table.vaQuerySubpictureFormats = QuerySubpictureFormats;
    table.vaCreateSubpicture = CreateSubpicture;
    table.vaDestroySubpicture = DestroySubpicture;
    table.vaSetSubpictureImage = SetSubpictureImage;
    table.vaSetSubpictureChromakey = SetSubpictureChromakey;
    table.vaSetSubpictureGlobalAlpha = SetSubpictureGlobalAlpha;
    table.vaAssociateSubpicture = AssociateSubpicture;
    table.vaDeassociateSubpicture = DeassociateSubpicture;
    table.vaQueryDisplayAttributes = QueryDisplayAttributes;
    table.vaGetDisplayAttributes = GetDisplayAttributes;
    table.vaSetDisplayAttributes = SetDisplayAttributes;
    table.vaBufferInfo = BufferInfo;
    table.vaLockSurface = LockSurface;
    table.vaUnlockSurface = UnlockSurface;
    table.vaGetSurfaceAttributes = GetSurfaceAttributes;
    table.vaCreateSurfaces2 = CreateSurfaces2;
    table.vaQuerySurfaceAttributes = QuerySurfaceAttributes;
    table.vaAcquireBufferHandle = AcquireBufferHandle;
    table.vaReleaseBufferHandle = ReleaseBufferHandle;
    table.vaCreateMFContext = CreateMFContext;
    table.vaMFAddContext = MFAddContext;
    table.vaMFReleaseContext = MFReleaseContext;
    table.vaMFSubmit = MFSubmit;
    table.vaCreateBuffer2 = CreateBuffer2;
    table.vaQueryProcessingRate = QueryProcessingRate;
    table.vaExportSurfaceHandle = ExportSurfaceHandle;
    table.vaSyncSurface2 = SyncSurface2;
    table.vaSyncBuffer = SyncBuffer;
    table.vaCopy = Copy;

    if (ctx->vtable_vpp != nullptr) {
        VADriverVTableVPP& vpp = *ctx->vtable_vpp;
        vpp.version = VA_DRIVER_VTABLE_VPP_VERSION;
        vpp.vaQueryVideoProcFilters = QueryVideoProcFilters;
        vpp.vaQueryVideoProcFilterCaps = QueryVideoProcFilterCaps;
        vpp.vaQueryVideoProcPipelineCaps = QueryVideoProcPipelineCaps;
    }
    return VA_STATUS_SUCCESS;
}
