/*
 * Implements the driver's side of the VA-API calls on in-memory tables of configs, contexts,
 * surfaces, buffers and images. A call checks its arguments, takes the one lock that guards the
 * tables, looks ids up and answers with a VA status; changes in the number of objects are reported
 * through vad_count. A picture runs through BeginPicture, RenderPicture and EndPicture, where
 * PictureEncoder does the coding synchronously. Images own an entry in the buffer table, so the
 * two are created and destroyed together.
 */
#include "VaDriver.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "EncodeCapabilities.h"
#include "PictureEncoder.h"
#include "VaDriverControl.h"

namespace {

// The bases lie at least 0x01000000 apart, which leaves a kind about 16.7 million ids before it
// would reach the next range. The first config is 0x01000001, the first context 0x02000001.
constexpr uint32_t kConfigBase = 0x01000000;
constexpr uint32_t kContextBase = 0x02000000;
constexpr uint32_t kSurfaceBase = 0x04000000;
constexpr uint32_t kBufferBase = 0x08000000;
constexpr uint32_t kImageBase = 0x10000000;
// Largest side of a context, and the maximum that QuerySurfaceAttributes reports.
constexpr int kMaxSide = 8192;
// Buffers, and surfaces of one call, beyond these are refused as an allocation failure.
constexpr uint64_t kMaxBufferBytes = 256ull << 20;
// 2 GiB for the surfaces of one call together: NV12 at 1920 x 1080 takes 3133440 bytes, so 685
// surfaces pass and 686 are refused.
constexpr uint64_t kMaxSurfaceBytes = 2048ull << 20;
// libva sizes the attribute list of vaQueryConfigAttributes by the driver's max_attributes.
constexpr size_t kMaxConfigAttributes = 32;

bool Inside(const PixelLayout& layout, int x, int y, unsigned width, unsigned height) {
    // The signs are tested before the casts, and the sums are made in 64 bits so that a huge width
    // cannot wrap round to a small one. In a picture 1920 wide, x 1900 with width 20 is inside and
    // width 21 is not; empty rectangles are refused.
    return x >= 0 && y >= 0 && width > 0 && height > 0 && static_cast<uint64_t>(x) + width <= layout.width &&
           static_cast<uint64_t>(y) + height <= layout.height;
}

}  // namespace

VaDriver::VaDriver()
    : configs_(kConfigBase), contexts_(kContextBase), surfaces_(kSurfaceBase), buffers_(kBufferBase),
      images_(kImageBase) {
    vad_count(&VadCounters::drivers, 1);
}

VaDriver::~VaDriver() {
    // After an explicit Terminate the tables are already empty, so this second run finds nothing
    // and leaves the object counters as they are.
    Terminate();
    vad_count(&VadCounters::drivers, -1);
}

int VaDriver::Terminate() {
    std::lock_guard<std::mutex> hold(lock_);
    int mapped = 0;
    // Mapped buffers have to be counted before the table is cleared, since the flag goes with the
    // buffer.
    buffers_.ForEach([&](uint32_t, const DriverBuffer& buffer) { mapped += buffer.mapped ? 1 : 0; });
    const int images = images_.Clear();
    const int buffers = buffers_.Clear();
    const int contexts = contexts_.Clear();
    const int surfaces = surfaces_.Clear();
    const int configs = configs_.Clear();
    vad_count(&VadCounters::mappedBuffers, -mapped);
    vad_count(&VadCounters::images, -images);
    vad_count(&VadCounters::buffers, -buffers);
    vad_count(&VadCounters::contexts, -contexts);
    vad_count(&VadCounters::surfaces, -surfaces);
    vad_count(&VadCounters::configs, -configs);
    // An image and its buffer count as one object.
    const int abandoned = buffers + contexts + surfaces + configs;
    // One surface, one image and the image's buffer left behind make 2 abandoned objects, the
    // image being counted through its buffer.
    vad_count(&VadCounters::abandoned, abandoned);
    return abandoned;
}

// ---- configs ----

VAStatus VaDriver::QueryConfigEntrypoints(VAProfile profile, VAEntrypoint* entrypoints, int* count) {
    if (entrypoints == nullptr || count == nullptr) return VA_STATUS_ERROR_INVALID_PARAMETER;
    if (!EncodeCapabilities::Offers(profile)) return VA_STATUS_ERROR_UNSUPPORTED_PROFILE;
    *count = EncodeCapabilities::Entrypoints(profile, entrypoints);
    return VA_STATUS_SUCCESS;
}

VAStatus VaDriver::GetConfigAttributes(VAProfile profile, VAEntrypoint entrypoint, VAConfigAttrib* attributes,
                                       int count) {
    if (count < 0 || (count > 0 && attributes == nullptr)) return VA_STATUS_ERROR_INVALID_PARAMETER;
    if (!EncodeCapabilities::Offers(profile)) return VA_STATUS_ERROR_UNSUPPORTED_PROFILE;
    if (!EncodeCapabilities::Offers(profile, entrypoint)) return VA_STATUS_ERROR_UNSUPPORTED_ENTRYPOINT;
    // An unsupported type is not an error here: the call succeeds and the answer stands in that
    // attribute's value. CreateConfig, in contrast, refuses such a type.
    for (int i = 0; i < count; ++i) {
        vad_note_attribute(attributes[i].type);
        attributes[i].value = EncodeCapabilities::Answer(profile, attributes[i].type);
    }
    return VA_STATUS_SUCCESS;
}

VAStatus VaDriver::CreateConfig(VAProfile profile, VAEntrypoint entrypoint, const VAConfigAttrib* attributes,
                                int count, VAConfigID* config) {
    if (config == nullptr || count < 0 || (count > 0 && attributes == nullptr))
        return VA_STATUS_ERROR_INVALID_PARAMETER;
    if (!EncodeCapabilities::Offers(profile)) return VA_STATUS_ERROR_UNSUPPORTED_PROFILE;
    if (!EncodeCapabilities::Offers(profile, entrypoint)) return VA_STATUS_ERROR_UNSUPPORTED_ENTRYPOINT;
    // Defaults for what the caller leaves out: the profile's own RT format and constant QP. A
    // given attribute of the same type replaces its default below.
    std::vector<VAConfigAttrib> kept = {
        {VAConfigAttribRTFormat, EncodeCapabilities::Answer(profile, VAConfigAttribRTFormat)},
        {VAConfigAttribRateControl, VA_RC_CQP},
    };
    for (int i = 0; i < count; ++i) {
        const VAConfigAttrib& given = attributes[i];
        const uint32_t offered = EncodeCapabilities::Answer(profile, given.type);
        if (offered == VA_ATTRIB_NOT_SUPPORTED) return VA_STATUS_ERROR_ATTR_NOT_SUPPORTED;
        const bool mask = given.type == VAConfigAttribRTFormat || given.type == VAConfigAttribRateControl ||
                          given.type == VAConfigAttribEncPackedHeaders;
        // For these types the value is a set of bits, and a bit outside the offer refuses the
        // config. Asking for YUV420 together with YUV420_10 fails where YUV420 alone is offered.
        // Values of other types are stored as given.
        if (mask && (given.value & ~offered) != 0) {
            return given.type == VAConfigAttribRTFormat ? VA_STATUS_ERROR_UNSUPPORTED_RT_FORMAT
                                                        : VA_STATUS_ERROR_INVALID_VALUE;
        }
        // One entry is kept per type, so when a type is given twice the later value wins.
        auto same = std::find_if(kept.begin(), kept.end(), [&](const VAConfigAttrib& a) { return a.type == given.type; });
        if (same != kept.end()) {
            same->value = given.value;
        } else {
            kept.push_back(given);
        }
    }
    // QueryConfigAttributes copies the whole list without knowing the caller's room, so the length
    // has to be bounded when the config is made.
    if (kept.size() > kMaxConfigAttributes) return VA_STATUS_ERROR_MAX_NUM_EXCEEDED;
    // The lock is needed from here on; the checks above touch no table.
    std::lock_guard<std::mutex> hold(lock_);
    *config = configs_.Add(std::make_unique<DriverConfig>(profile, entrypoint, std::move(kept)));
    vad_count(&VadCounters::configs, 1);
    return VA_STATUS_SUCCESS;
}

VAStatus VaDriver::DestroyConfig(VAConfigID config) {
    std::lock_guard<std::mutex> hold(lock_);
    // Contexts made from this config stay usable, as they were given its profile and entry point
    // when created.
    if (!configs_.Remove(config)) return VA_STATUS_ERROR_INVALID_CONFIG;
    vad_count(&VadCounters::configs, -1);
    return VA_STATUS_SUCCESS;
}

VAStatus VaDriver::QueryConfigAttributes(VAConfigID config, VAProfile* profile, VAEntrypoint* entrypoint,
                                         VAConfigAttrib* attributes, int* count) {
    std::lock_guard<std::mutex> hold(lock_);
    const DriverConfig* found = configs_.Find(config);
    if (found == nullptr) return VA_STATUS_ERROR_INVALID_CONFIG;
    if (profile == nullptr || entrypoint == nullptr || attributes == nullptr || count == nullptr)
        return VA_STATUS_ERROR_INVALID_PARAMETER;
    *profile = found->Profile();
    *entrypoint = found->Entrypoint();
    // The count is purely an output and is not read as a capacity. The caller must provide room
    // for kMaxConfigAttributes entries, the most CreateConfig lets a config hold.
    std::copy(found->Attributes().begin(), found->Attributes().end(), attributes);
    *count = static_cast<int>(found->Attributes().size());
    return VA_STATUS_SUCCESS;
}

// ---- surfaces ----

VAStatus VaDriver::CreateSurfaces(unsigned rtFormat, unsigned width, unsigned height, VASurfaceID* surfaces,
                                  unsigned count, const VASurfaceAttrib* attributes, unsigned attributeCount) {
    if (surfaces == nullptr || count == 0 || (attributeCount > 0 && attributes == nullptr))
        return VA_STATUS_ERROR_INVALID_PARAMETER;
    // This may be 0, for example when several RT formats are combined. That is no failure yet,
    // since a pixel format attribute can still name the fourcc; without one, the family test below
    // refuses the call.
    uint32_t fourcc = PixelLayout::DefaultFourcc(rtFormat);
    for (unsigned i = 0; i < attributeCount; ++i) {
        const VASurfaceAttrib& attribute = attributes[i];
        // Attributes not flagged as settable are passed over, whatever their type or value.
        if ((attribute.flags & VA_SURFACE_ATTRIB_SETTABLE) == 0) continue;
        switch (attribute.type) {
        case VASurfaceAttribPixelFormat:
            if (attribute.value.type != VAGenericValueTypeInteger) return VA_STATUS_ERROR_INVALID_PARAMETER;
            fourcc = static_cast<uint32_t>(attribute.value.value.i);
            break;
        case VASurfaceAttribMemoryType:
            // Surfaces live in the driver's own memory, so a request for imported memory is
            // refused instead of being ignored; the caller would otherwise believe its buffers
            // were in use.
            if (attribute.value.type != VAGenericValueTypeInteger ||
                static_cast<uint32_t>(attribute.value.value.i) != VA_SURFACE_ATTRIB_MEM_TYPE_VA)
                return VA_STATUS_ERROR_UNSUPPORTED_MEMORY_TYPE;
            break;
        case VASurfaceAttribExternalBufferDescriptor:
        case VASurfaceAttribDRMFormatModifiers:
            return VA_STATUS_ERROR_UNSUPPORTED_MEMORY_TYPE;
        default:
            break;  // usage hints and the like change nothing here
        }
    }
    const unsigned family = PixelLayout::RtFormatOf(fourcc);
    if (family == 0) return VA_STATUS_ERROR_INVALID_IMAGE_FORMAT;
    // The fourcc must belong to an RT format the caller asked for. P010 passes with YUV420 |
    // YUV420_10 but is refused with YUV420 alone.
    if ((rtFormat & family) == 0) return VA_STATUS_ERROR_UNSUPPORTED_RT_FORMAT;
    PixelLayout layout;
    if (!PixelLayout::Describe(fourcc, width, height, layout)) return VA_STATUS_ERROR_RESOLUTION_NOT_SUPPORTED;
    // The product is made in 64 bits, as the size and the count are both 32-bit values and could
    // wrap.
    if (static_cast<uint64_t>(layout.size) * count > kMaxSurfaceBytes) return VA_STATUS_ERROR_ALLOCATION_FAILED;
    std::vector<std::unique_ptr<DriverSurface>> made;
    try {
        // The surfaces are all allocated before the first one enters the table. If memory runs
        // out, those already made are freed with the vector, no id has been handed out, and the
        // counters need no correction. It also keeps the allocation outside the lock.
        for (unsigned i = 0; i < count; ++i) made.push_back(std::make_unique<DriverSurface>(layout));
    } catch (const std::bad_alloc&) {
        return VA_STATUS_ERROR_ALLOCATION_FAILED;
    }
    std::lock_guard<std::mutex> hold(lock_);
    for (unsigned i = 0; i < count; ++i) surfaces[i] = surfaces_.Add(std::move(made[i]));
    vad_count(&VadCounters::surfaces, static_cast<int>(count));
    return VA_STATUS_SUCCESS;
}

VAStatus VaDriver::DestroySurfaces(const VASurfaceID* surfaces, int count) {
    if (count < 0 || (count > 0 && surfaces == nullptr)) return VA_STATUS_ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> hold(lock_);
    // The ids are checked in a pass of their own, so one unknown id leaves all surfaces in place.
    for (int i = 0; i < count; ++i)
        if (surfaces_.Find(surfaces[i]) == nullptr) return VA_STATUS_ERROR_INVALID_SURFACE;
    for (int i = 0; i < count; ++i) surfaces_.Remove(surfaces[i]);
    vad_count(&VadCounters::surfaces, -count);
    return VA_STATUS_SUCCESS;
}

VAStatus VaDriver::QuerySurfaceAttributes(VAConfigID config, VASurfaceAttrib* attributes, unsigned* count) {
    if (count == nullptr) return VA_STATUS_ERROR_INVALID_PARAMETER;
    std::vector<VASurfaceAttrib> list;
    {
        std::lock_guard<std::mutex> hold(lock_);
        const DriverConfig* found = configs_.Find(config);
        if (found == nullptr) return VA_STATUS_ERROR_INVALID_CONFIG;
        const uint32_t rtFormats = EncodeCapabilities::Answer(found->Profile(), VAConfigAttribRTFormat);
        VAImageFormat formats[PixelLayout::kImageFormatCount];
        const int formatCount = PixelLayout::ImageFormats(formats, PixelLayout::kImageFormatCount);
        for (int i = 0; i < formatCount; ++i) {
            // Keeps the formats a surface for this config can have: a profile that answers just
            // YUV420 gets NV12 alone, which makes 6 entries with the 5 added below.
            if ((PixelLayout::RtFormatOf(formats[i].fourcc) & rtFormats) == 0) continue;
            VASurfaceAttrib attribute{};
            attribute.type = VASurfaceAttribPixelFormat;
            attribute.flags = VA_SURFACE_ATTRIB_GETTABLE | VA_SURFACE_ATTRIB_SETTABLE;
            attribute.value.type = VAGenericValueTypeInteger;
            // The fourcc travels as a signed integer; CreateSurfaces casts it back to unsigned
            // when it reads the same attribute.
            attribute.value.value.i = static_cast<int>(formats[i].fourcc);
            list.push_back(attribute);
        }
    }
    auto add = [&](VASurfaceAttribType type, uint32_t flags, int value) {
        VASurfaceAttrib attribute{};
        attribute.type = type;
        attribute.flags = flags;
        attribute.value.type = VAGenericValueTypeInteger;
        attribute.value.value.i = value;
        list.push_back(attribute);
    };
    add(VASurfaceAttribMinWidth, VA_SURFACE_ATTRIB_GETTABLE, 1);
    add(VASurfaceAttribMinHeight, VA_SURFACE_ATTRIB_GETTABLE, 1);
    add(VASurfaceAttribMaxWidth, VA_SURFACE_ATTRIB_GETTABLE, kMaxSide);
    add(VASurfaceAttribMaxHeight, VA_SURFACE_ATTRIB_GETTABLE, kMaxSide);
    add(VASurfaceAttribMemoryType, VA_SURFACE_ATTRIB_GETTABLE | VA_SURFACE_ATTRIB_SETTABLE,
        VA_SURFACE_ATTRIB_MEM_TYPE_VA);
    // Callers ask twice: first without an array to learn the number of entries, then with an array
    // of that size.
    if (attributes == nullptr) {
        *count = static_cast<unsigned>(list.size());
        return VA_STATUS_SUCCESS;
    }
    // An array that is too small gets nothing written to it; the count then tells how many entries
    // are needed.
    if (*count < list.size()) {
        *count = static_cast<unsigned>(list.size());
        return VA_STATUS_ERROR_MAX_NUM_EXCEEDED;
    }
    std::copy(list.begin(), list.end(), attributes);
    *count = static_cast<unsigned>(list.size());
    return VA_STATUS_SUCCESS;
}

VAStatus VaDriver::SyncSurface(VASurfaceID surface) {
    std::lock_guard<std::mutex> hold(lock_);
    // There is nothing to wait for, because EndPicture finishes the coding before it returns. Only
    // the id is checked, and for the same reason QuerySurfaceStatus reports a known surface as
    // ready.
    return surfaces_.Find(surface) != nullptr ? VA_STATUS_SUCCESS : VA_STATUS_ERROR_INVALID_SURFACE;
}

VAStatus VaDriver::QuerySurfaceStatus(VASurfaceID surface, VASurfaceStatus* status) {
    if (status == nullptr) return VA_STATUS_ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> hold(lock_);
    if (surfaces_.Find(surface) == nullptr) return VA_STATUS_ERROR_INVALID_SURFACE;
    *status = VASurfaceReady;
    return VA_STATUS_SUCCESS;
}

// ---- contexts ----

VAStatus VaDriver::CreateContext(VAConfigID config, int width, int height, const VASurfaceID* targets, int count,
                                 VAContextID* context) {
    if (context == nullptr || count < 0 || (count > 0 && targets == nullptr)) return VA_STATUS_ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> hold(lock_);
    const DriverConfig* found = configs_.Find(config);
    if (found == nullptr) return VA_STATUS_ERROR_INVALID_CONFIG;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return VA_STATUS_ERROR_RESOLUTION_NOT_SUPPORTED;
    // Targets are held by id, not by pointer. A surface may be destroyed while the context lives
    // on; BeginPicture and the encoder look it up anew and answer VA_STATUS_ERROR_INVALID_SURFACE.
    for (int i = 0; i < count; ++i)
        if (surfaces_.Find(targets[i]) == nullptr) return VA_STATUS_ERROR_INVALID_SURFACE;
    std::vector<VASurfaceID> list(targets, targets + count);
    *context = contexts_.Add(
        std::make_unique<DriverContext>(config, found->Profile(), found->Entrypoint(), width, height, std::move(list)));
    vad_count(&VadCounters::contexts, 1);
    return VA_STATUS_SUCCESS;
}

VAStatus VaDriver::DestroyContext(VAContextID context) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!contexts_.Remove(context)) return VA_STATUS_ERROR_INVALID_CONTEXT;
    vad_count(&VadCounters::contexts, -1);
    return VA_STATUS_SUCCESS;
}

// ---- buffers ----

VAStatus VaDriver::CreateBuffer(VAContextID context, VABufferType type, unsigned size, unsigned elements,
                                const void* data, VABufferID* buffer) {
    if (buffer == nullptr || size == 0 || elements == 0) return VA_STATUS_ERROR_INVALID_PARAMETER;
    if (static_cast<uint64_t>(size) * elements > kMaxBufferBytes) return VA_STATUS_ERROR_ALLOCATION_FAILED;
    std::lock_guard<std::mutex> hold(lock_);
    // An image buffer stands on its own; buffers of other types need a living context.
    if (type != VAImageBufferType && contexts_.Find(context) == nullptr) return VA_STATUS_ERROR_INVALID_CONTEXT;
    std::unique_ptr<DriverBuffer> made;
    try {
        made = std::make_unique<DriverBuffer>(context, type, size, elements);
    } catch (const std::bad_alloc&) {
        return VA_STATUS_ERROR_ALLOCATION_FAILED;
    }
    // Initial data are ignored for a buffer that has no contents of its own to fill. Otherwise the
    // caller must supply the full ContentsSize() bytes.
    if (data != nullptr && made->Contents() != nullptr) std::memcpy(made->Contents(), data, made->ContentsSize());
    *buffer = buffers_.Add(std::move(made));
    vad_count(&VadCounters::buffers, 1);
    return VA_STATUS_SUCCESS;
}

VAStatus VaDriver::BufferSetNumElements(VABufferID buffer, unsigned elements) {
    std::lock_guard<std::mutex> hold(lock_);
    DriverBuffer* found = buffers_.Find(buffer);
    if (found == nullptr) return VA_STATUS_ERROR_INVALID_BUFFER;
    // Memory derived from a surface has the surface's fixed size, and a mapped buffer may still be
    // in use through the pointer MapBuffer gave out, so neither may change its element count. The
    // byte limit is the one of CreateBuffer.
    if (elements == 0 || found->DerivedFrom() != VA_INVALID_ID || found->mapped ||
        static_cast<uint64_t>(found->Size()) * elements > kMaxBufferBytes)
        return VA_STATUS_ERROR_INVALID_PARAMETER;
    found->SetElements(elements);
    return VA_STATUS_SUCCESS;
}

VAStatus VaDriver::MapBuffer(VABufferID buffer, void** data) {
    if (data == nullptr) return VA_STATUS_ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> hold(lock_);
    DriverBuffer* found = buffers_.Find(buffer);
    if (found == nullptr) return VA_STATUS_ERROR_INVALID_BUFFER;
    *data = found->Map();
    // Mapping is a flag, not a depth: a buffer mapped twice counts once, and one UnmapBuffer ends
    // it. The counter therefore moves only when the flag changes, which must be tested before it
    // is set.
    if (!found->mapped) vad_count(&VadCounters::mappedBuffers, 1);
    found->mapped = true;
    return VA_STATUS_SUCCESS;
}

VAStatus VaDriver::UnmapBuffer(VABufferID buffer) {
    std::lock_guard<std::mutex> hold(lock_);
    DriverBuffer* found = buffers_.Find(buffer);
    if (found == nullptr) return VA_STATUS_ERROR_INVALID_BUFFER;
    // Unmapping a buffer that is not mapped succeeds and leaves the counter alone.
    if (found->mapped) vad_count(&VadCounters::mappedBuffers, -1);
    found->mapped = false;
    return VA_STATUS_SUCCESS;
}

// The caller must hold the lock. It does not ask whether an image owns the buffer; DestroyBuffer
// does that first, while DestroyImage needs to remove just such a buffer.
VAStatus VaDriver::DestroyBufferLocked(VABufferID buffer) {
    DriverBuffer* found = buffers_.Find(buffer);
    if (found == nullptr) return VA_STATUS_ERROR_INVALID_BUFFER;
    // The flag has to be read before Remove, which frees the buffer and leaves the pointer
    // dangling. Destroying a mapped buffer ends its mapping as well.
    if (found->mapped) vad_count(&VadCounters::mappedBuffers, -1);
    buffers_.Remove(buffer);
    vad_count(&VadCounters::buffers, -1);
    return VA_STATUS_SUCCESS;
}

VAStatus VaDriver::DestroyBuffer(VABufferID buffer) {
    std::lock_guard<std::mutex> hold(lock_);
    bool ofImage = false;
    // Removing an image's buffer here would leave the image with an id that no longer resolves, so
    // the images are searched for an owner.
    images_.ForEach([&](uint32_t, const DriverImage& image) { ofImage |= image.Image().buf == buffer; });
    if (ofImage) return VA_STATUS_ERROR_INVALID_BUFFER;  // goes with its image
    return DestroyBufferLocked(buffer);
}

VAStatus VaDriver::BufferInfo(VABufferID buffer, VABufferType* type, unsigned* size, unsigned* elements) {
    if (type == nullptr || size == nullptr || elements == nullptr) return VA_STATUS_ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> hold(lock_);
    const DriverBuffer* found = buffers_.Find(buffer);
    if (found == nullptr) return VA_STATUS_ERROR_INVALID_BUFFER;
    *type = found->Type();
    *size = found->Size();
    *elements = found->Elements();
    return VA_STATUS_SUCCESS;
}

VAStatus VaDriver::SyncBuffer(VABufferID buffer) {
    std::lock_guard<std::mutex> hold(lock_);
    return buffers_.Find(buffer) != nullptr ? VA_STATUS_SUCCESS : VA_STATUS_ERROR_INVALID_BUFFER;
}

// ---- pictures ----

VAStatus VaDriver::BeginPicture(VAContextID context, VASurfaceID target) {
    std::lock_guard<std::mutex> hold(lock_);
    DriverContext* found = contexts_.Find(context);
    if (found == nullptr) return VA_STATUS_ERROR_INVALID_CONTEXT;
    if (surfaces_.Find(target) == nullptr) return VA_STATUS_ERROR_INVALID_SURFACE;
    found->Begin(target);
    return VA_STATUS_SUCCESS;
}

VAStatus VaDriver::RenderPicture(VAContextID context, const VABufferID* buffers, int count) {
    if (count < 0 || (count > 0 && buffers == nullptr)) return VA_STATUS_ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> hold(lock_);
    DriverContext* found = contexts_.Find(context);
    if (found == nullptr) return VA_STATUS_ERROR_INVALID_CONTEXT;
    if (!found->InPicture()) return VA_STATUS_ERROR_OPERATION_FAILED;
    // A first pass checks the whole list, so that a bad id adds nothing to the picture. The lock
    // stays held between the passes, which is why the second lookup needs no null test.
    for (int i = 0; i < count; ++i) {
        const DriverBuffer* buffer = buffers_.Find(buffers[i]);
        if (buffer == nullptr || buffer->Contents() == nullptr) return VA_STATUS_ERROR_INVALID_BUFFER;
    }
    for (int i = 0; i < count; ++i) {
        const DriverBuffer* buffer = buffers_.Find(buffers[i]);
        const uint8_t* contents = buffer->Contents();
        // The contents are copied at this moment. The application may change, reuse or destroy its
        // buffers before EndPicture without altering the picture.
        found->Render(DriverContext::Rendered{buffer->Type(), buffer->Size(), buffer->Elements(),
                                              std::vector<uint8_t>(contents, contents + buffer->ContentsSize())});
    }
    return VA_STATUS_SUCCESS;
}

VAStatus VaDriver::EndPicture(VAContextID context) {
    std::lock_guard<std::mutex> hold(lock_);
    DriverContext* found = contexts_.Find(context);
    if (found == nullptr) return VA_STATUS_ERROR_INVALID_CONTEXT;
    if (!found->InPicture()) return VA_STATUS_ERROR_OPERATION_FAILED;
    // The lookups go straight to the tables and do not lock, as the lock is already held. Holding
    // it through the coding also keeps the surfaces and the coded buffer alive while the encoder
    // uses their pointers.
    PictureEncoder::Result result = PictureEncoder::Encode(
        *found, [&](VASurfaceID id) { return surfaces_.Find(id); }, [&](VABufferID id) { return buffers_.Find(id); });
    // The picture is closed before the status is looked at, so a failed one does not leave the
    // context stuck in it and the next BeginPicture starts afresh.
    found->End();
    if (result.status != VA_STATUS_SUCCESS) return result.status;
    bool empty = false;
    // The number is drawn after the status test, so a picture that failed to encode does not use
    // one up.
    result.record.picture = vad_next_picture(&empty);
    // An emptied picture still succeeds and is still recorded with its packed headers; just its
    // coded data are gone.
    if (empty) result.data.clear();
    result.coded->SetCoded(result.data.data(), static_cast<uint32_t>(result.data.size()));
    // The size is read back from the buffer, so the record tells what the application will find
    // there.
    result.record.codedBytes = result.coded->CodedSize();
    VadPictureInput kept{};
    const uint8_t* pixels = nullptr;
    if (vad_keeps_inputs() && result.input != nullptr) {
        const PixelLayout& layout = result.input->Layout();
        kept.fourcc = layout.fourcc;
        kept.width = layout.width;
        kept.height = layout.height;
        kept.planes = layout.planes;
        // All 3 entries are copied whatever the plane count; those of unused planes are 0 in the
        // layout.
        for (int plane = 0; plane < 3; ++plane) {
            kept.pitches[plane] = layout.pitches[plane];
            kept.offsets[plane] = layout.offsets[plane];
        }
        kept.size = layout.size;
        // This points into the surface itself, not to a copy. It is valid for the call below
        // because the lock keeps the surface from being destroyed.
        pixels = result.input->Data();
    }
    vad_record_picture(&result.record, result.headers.data(), static_cast<uint32_t>(result.headers.size()),
                       pixels != nullptr ? &kept : nullptr, pixels);
    return VA_STATUS_SUCCESS;
}

// ---- images ----

VAStatus VaDriver::AddImage(const PixelLayout& layout, std::unique_ptr<DriverBuffer> buffer, VASurfaceID derivedFrom,
                            VAImage* image) {
    // The caller must hold the lock, as two tables change here. Ownership of the buffer passes to
    // the buffer table, and derivedFrom is VA_INVALID_ID for an image with memory of its own.
    VAImage made{};
    made.format = layout.format;
    made.width = static_cast<uint16_t>(layout.width);
    made.height = static_cast<uint16_t>(layout.height);
    made.data_size = layout.size;
    made.num_planes = layout.planes;
    for (uint32_t plane = 0; plane < 3; ++plane) {
        made.pitches[plane] = layout.pitches[plane];
        made.offsets[plane] = layout.offsets[plane];
    }
    made.buf = buffers_.Add(std::move(buffer));
    made.image_id = images_.Add(std::make_unique<DriverImage>(made, derivedFrom));
    // The id exists only once the image is in the table, so the stored description still lacks it
    // and is completed here. The copy handed to the caller got it in the line before.
    images_.Find(made.image_id)->Image().image_id = made.image_id;
    vad_count(&VadCounters::buffers, 1);
    vad_count(&VadCounters::images, 1);
    *image = made;
    return VA_STATUS_SUCCESS;
}

VAStatus VaDriver::CreateImage(const VAImageFormat* format, int width, int height, VAImage* image) {
    if (format == nullptr || image == nullptr || width <= 0 || height <= 0) return VA_STATUS_ERROR_INVALID_PARAMETER;
    PixelLayout layout;
    // Describe answers false both for an unknown fourcc and for a bad size. Testing the fourcc
    // first lets the two cases report different errors.
    if (PixelLayout::RtFormatOf(format->fourcc) == 0) return VA_STATUS_ERROR_INVALID_IMAGE_FORMAT;
    if (!PixelLayout::Describe(format->fourcc, static_cast<uint32_t>(width), static_cast<uint32_t>(height), layout))
        return VA_STATUS_ERROR_RESOLUTION_NOT_SUPPORTED;
    std::unique_ptr<DriverBuffer> buffer;
    try {
        // Allocated before the lock is taken; if memory runs out, nothing has been registered yet.
        buffer = std::make_unique<DriverBuffer>(VA_INVALID_ID, VAImageBufferType, layout.size, 1u);
    } catch (const std::bad_alloc&) {
        return VA_STATUS_ERROR_ALLOCATION_FAILED;
    }
    std::lock_guard<std::mutex> hold(lock_);
    return AddImage(layout, std::move(buffer), VA_INVALID_ID, image);
}

VAStatus VaDriver::DeriveImage(VASurfaceID surface, VAImage* image) {
    if (image == nullptr) return VA_STATUS_ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> hold(lock_);
    const DriverSurface* found = surfaces_.Find(surface);
    if (found == nullptr) return VA_STATUS_ERROR_INVALID_SURFACE;
    // The image takes the surface's own layout, and its buffer is built on the surface's memory
    // instead of a new allocation, so pitches and offsets fit as they are.
    return AddImage(found->Layout(), std::make_unique<DriverBuffer>(surface, found->Memory()), surface, image);
}

VAStatus VaDriver::DestroyImage(VAImageID image) {
    std::lock_guard<std::mutex> hold(lock_);
    const DriverImage* found = images_.Find(image);
    if (found == nullptr) return VA_STATUS_ERROR_INVALID_IMAGE;
    // The buffer id must be taken out before Remove frees the image it is read from.
    const VABufferID buffer = found->Image().buf;
    images_.Remove(image);
    vad_count(&VadCounters::images, -1);
    // DestroyBuffer cannot be called here: it would lock the same std::mutex a second time on this
    // thread.
    DestroyBufferLocked(buffer);
    return VA_STATUS_SUCCESS;
}

VAStatus VaDriver::GetImage(VASurfaceID surface, int x, int y, unsigned width, unsigned height, VAImageID image) {
    std::lock_guard<std::mutex> hold(lock_);
    const DriverSurface* from = surfaces_.Find(surface);
    if (from == nullptr) return VA_STATUS_ERROR_INVALID_SURFACE;
    const DriverImage* to = images_.Find(image);
    if (to == nullptr) return VA_STATUS_ERROR_INVALID_IMAGE;
    const VAImage& description = to->Image();
    // Copy moves bytes without converting them, so both sides must have the same fourcc.
    if (description.format.fourcc != from->Layout().fourcc) return VA_STATUS_ERROR_INVALID_IMAGE_FORMAT;
    PixelLayout layout;
    // The layout depends on nothing but fourcc and size, so this gives the same pitches and
    // offsets the image was created with. The answer need not be tested, as the image exists only
    // because the same description succeeded before.
    PixelLayout::Describe(description.format.fourcc, description.width, description.height, layout);
    // The rectangle is checked against the surface at its position and against the image at its
    // origin, where the pixels will land. Copy itself checks no bounds.
    if (!Inside(from->Layout(), x, y, width, height) || !Inside(layout, 0, 0, width, height))
        return VA_STATUS_ERROR_INVALID_PARAMETER;
    DriverBuffer* buffer = buffers_.Find(description.buf);
    if (buffer == nullptr) return VA_STATUS_ERROR_INVALID_BUFFER;
    // Map() is used here just for the pointer; the mapped flag and its counter stay as the
    // application left them.
    PixelLayout::Copy(from->Layout(), from->Data(), static_cast<uint32_t>(x), static_cast<uint32_t>(y), layout,
                      static_cast<uint8_t*>(buffer->Map()), 0, 0, width, height);
    return VA_STATUS_SUCCESS;
}

VAStatus VaDriver::PutImage(VASurfaceID surface, VAImageID image, int srcX, int srcY, unsigned srcWidth,
                            unsigned srcHeight, int destX, int destY, unsigned destWidth, unsigned destHeight) {
    std::lock_guard<std::mutex> hold(lock_);
    DriverSurface* to = surfaces_.Find(surface);
    if (to == nullptr) return VA_STATUS_ERROR_INVALID_SURFACE;
    const DriverImage* from = images_.Find(image);
    if (from == nullptr) return VA_STATUS_ERROR_INVALID_IMAGE;
    const VAImage& description = from->Image();
    if (description.format.fourcc != to->Layout().fourcc) return VA_STATUS_ERROR_INVALID_IMAGE_FORMAT;
    // Tested before the bounds, so a scaling request gets this answer even when its rectangles lie
    // outside the pictures.
    if (srcWidth != destWidth || srcHeight != destHeight) return VA_STATUS_ERROR_UNIMPLEMENTED;  // no scaling
    PixelLayout layout;
    PixelLayout::Describe(description.format.fourcc, description.width, description.height, layout);
    // Unlike in GetImage, both rectangles have a position of their own, and each is checked
    // against its own picture.
    if (!Inside(layout, srcX, srcY, srcWidth, srcHeight) || !Inside(to->Layout(), destX, destY, destWidth, destHeight))
        return VA_STATUS_ERROR_INVALID_PARAMETER;
    DriverBuffer* buffer = buffers_.Find(description.buf);
    if (buffer == nullptr) return VA_STATUS_ERROR_INVALID_BUFFER;
    // The pixels go straight into the surface's memory, so the next picture encoded from it sees
    // them without a further step.
    PixelLayout::Copy(layout, static_cast<const uint8_t*>(buffer->Map()), static_cast<uint32_t>(srcX),
                      static_cast<uint32_t>(srcY), to->Layout(), to->Data(), static_cast<uint32_t>(destX),
                      static_cast<uint32_t>(destY), srcWidth, srcHeight);
    return VA_STATUS_SUCCESS;
}
