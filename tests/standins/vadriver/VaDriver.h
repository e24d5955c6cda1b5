// One driver instance: what one VA display holds (configs, contexts, surfaces, buffers,
// images) and the work of the calls VaDriverEntry.cpp hands it, one call at a time under
// one lock. Counters of live objects go to the control library as objects come and go.
#pragma once

#include <cstdint>
#include <mutex>

#include <va/va.h>

#include "DriverBuffer.h"
#include "DriverConfig.h"
#include "DriverContext.h"
#include "DriverImage.h"
#include "DriverSurface.h"
#include "ObjectTable.h"

// The five tables each hold one kind of object, and the public methods name those objects by VA id
// instead of by pointer. Status codes carry the outcome, so results come back through pointer
// parameters.
class VaDriver {
public:
    VaDriver();
    ~VaDriver();
    VaDriver(const VaDriver&) = delete;
    // The mutex member already rules out copying; deleting both operations says so openly, since
    // two copies would claim the same ids.
    VaDriver& operator=(const VaDriver&) = delete;

    // Frees what is still alive; answers how many objects that was.
    int Terminate();

    // No capacity is passed in, so the caller's array must have room for the maximum number of
    // entrypoints the driver advertises.
    VAStatus QueryConfigEntrypoints(VAProfile profile, VAEntrypoint* entrypoints, int* count);
    VAStatus GetConfigAttributes(VAProfile profile, VAEntrypoint entrypoint, VAConfigAttrib* attributes, int count);
    VAStatus CreateConfig(VAProfile profile, VAEntrypoint entrypoint, const VAConfigAttrib* attributes, int count,
                          VAConfigID* config);
    VAStatus DestroyConfig(VAConfigID config);
    VAStatus QueryConfigAttributes(VAConfigID config, VAProfile* profile, VAEntrypoint* entrypoint,
                                   VAConfigAttrib* attributes, int* count);

    VAStatus CreateSurfaces(unsigned rtFormat, unsigned width, unsigned height, VASurfaceID* surfaces, unsigned count,
                            const VASurfaceAttrib* attributes, unsigned attributeCount);
    VAStatus DestroySurfaces(const VASurfaceID* surfaces, int count);
    VAStatus QuerySurfaceAttributes(VAConfigID config, VASurfaceAttrib* attributes, unsigned* count);
    VAStatus SyncSurface(VASurfaceID surface);
    VAStatus QuerySurfaceStatus(VASurfaceID surface, VASurfaceStatus* status);

    VAStatus CreateContext(VAConfigID config, int width, int height, const VASurfaceID* targets, int count,
                           VAContextID* context);
    VAStatus DestroyContext(VAContextID context);

    // As in libva, size is the length of one element, so the storage needed is size times
    // elements: 16 bytes with 4 elements makes 64.
    VAStatus CreateBuffer(VAContextID context, VABufferType type, unsigned size, unsigned elements, const void* data,
                          VABufferID* buffer);
    VAStatus BufferSetNumElements(VABufferID buffer, unsigned elements);
    VAStatus MapBuffer(VABufferID buffer, void** data);
    VAStatus UnmapBuffer(VABufferID buffer);
    VAStatus DestroyBuffer(VABufferID buffer);
    VAStatus BufferInfo(VABufferID buffer, VABufferType* type, unsigned* size, unsigned* elements);
    VAStatus SyncBuffer(VABufferID buffer);

    VAStatus BeginPicture(VAContextID context, VASurfaceID target);
    VAStatus RenderPicture(VAContextID context, const VABufferID* buffers, int count);
    VAStatus EndPicture(VAContextID context);

    VAStatus CreateImage(const VAImageFormat* format, int width, int height, VAImage* image);
    VAStatus DeriveImage(VASurfaceID surface, VAImage* image);
    VAStatus DestroyImage(VAImageID image);
    VAStatus GetImage(VASurfaceID surface, int x, int y, unsigned width, unsigned height, VAImageID image);
    VAStatus PutImage(VASurfaceID surface, VAImageID image, int srcX, int srcY, unsigned srcWidth, unsigned srcHeight,
                      int destX, int destY, unsigned destWidth, unsigned destHeight);

private:
    // Ownership of the buffer passes in with the unique_ptr, so the caller's pointer is empty
    // after the move.
    VAStatus AddImage(const PixelLayout& layout, std::unique_ptr<DriverBuffer> buffer, VASurfaceID derivedFrom,
                      VAImage* image);
    // For methods that already hold lock_. A std::mutex can't be taken twice by one thread, so
    // they must not go through the public DestroyBuffer.
    VAStatus DestroyBufferLocked(VABufferID buffer);

    // Declared ahead of the tables, so it is destroyed after them. The tables go in reverse order:
    // images first, configs last.
    std::mutex lock_;
    ObjectTable<DriverConfig> configs_;
    ObjectTable<DriverContext> contexts_;
    ObjectTable<DriverSurface> surfaces_;
    ObjectTable<DriverBuffer> buffers_;
    ObjectTable<DriverImage> images_;
};
