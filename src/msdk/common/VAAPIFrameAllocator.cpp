#include "msdk/common/VAAPIFrameAllocator.h"

#include <new>
#include <string>

#include "msdk/common/MsdkStatus.h"
#include "msdk/common/VAAPIAllocatorParams.h"
#include "platform/Console.h"

VAAPIFrameAllocator::~VAAPIFrameAllocator() { Close(); }

bool VAAPIFrameAllocator::VAFormatOf(mfxU32 fourcc, unsigned int* vaFourcc, unsigned int* rtFormat) {
    switch (fourcc) {
    case MFX_FOURCC_NV12: *vaFourcc = VA_FOURCC_NV12; *rtFormat = VA_RT_FORMAT_YUV420; return true;
    case MFX_FOURCC_YV12: *vaFourcc = VA_FOURCC_YV12; *rtFormat = VA_RT_FORMAT_YUV420; return true;
    case MFX_FOURCC_P010: *vaFourcc = VA_FOURCC_P010; *rtFormat = VA_RT_FORMAT_YUV420_10; return true;
    case MFX_FOURCC_YUY2: *vaFourcc = VA_FOURCC_YUY2; *rtFormat = VA_RT_FORMAT_YUV422; return true;
    // The Media SDK's RGB4 is B, G, R, A in memory: VA's ARGB.
    case MFX_FOURCC_RGB4: *vaFourcc = VA_FOURCC_ARGB; *rtFormat = VA_RT_FORMAT_RGB32; return true;
    default: return false;
    }
}

mfxStatus VAAPIFrameAllocator::Init(mfxAllocatorParams* pParams) {
    auto* params = dynamic_cast<VAAPIAllocatorParams*>(pParams);
    if (params == nullptr || params->m_dpy == nullptr) return MFX_ERR_NOT_INITIALIZED;
    m_Display = params->m_dpy;
    return MFX_ERR_NONE;
}

mfxStatus VAAPIFrameAllocator::Close() {
    mfxStatus sts = BaseFrameAllocator::Close();
    for (SurfaceSet& set : m_Sets) ReleaseSet(set);
    m_Sets.clear();
    return sts;
}

mfxStatus VAAPIFrameAllocator::CheckRequestType(mfxFrameAllocRequest* request) {
    return CheckVideoMemoryRequestType(request);
}

VAAPIFrameAllocator::Surface* VAAPIFrameAllocator::FindSurface(mfxMemId mid) {
    if (mid == nullptr) return nullptr;
    for (SurfaceSet& set : m_Sets) {
        if (set.memIds.empty()) continue;
        Surface* first = set.surfaces.get();
        auto* surface = static_cast<Surface*>(mid);
        // Compared as addresses only: a foreign id is never dereferenced.
        const auto begin = reinterpret_cast<uintptr_t>(first);
        const auto end = reinterpret_cast<uintptr_t>(first + set.memIds.size());
        const auto at = reinterpret_cast<uintptr_t>(surface);
        if (at >= begin && at < end && (at - begin) % sizeof(Surface) == 0) return surface;
    }
    return nullptr;
}

void VAAPIFrameAllocator::ReleaseSet(SurfaceSet& set) {
    if (set.surfaces) {
        for (size_t i = 0; i < set.ids.size(); ++i) {
            Surface& surface = set.surfaces[i];
            if (!surface.locked) continue;
            vaUnmapBuffer(m_Display, surface.image.buf);
            vaDestroyImage(m_Display, surface.image.image_id);
            surface.locked = false;
        }
    }
    if (!set.ids.empty() && m_Display != nullptr)
        vaDestroySurfaces(m_Display, set.ids.data(), static_cast<int>(set.ids.size()));
    set.ids.clear();
    set.memIds.clear();
    set.surfaces.reset();
}

mfxStatus VAAPIFrameAllocator::AllocImpl(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) {
    if (request == nullptr || response == nullptr) return MFX_ERR_NULL_PTR;
    if (m_Display == nullptr) return MFX_ERR_NOT_INITIALIZED;
    const mfxFrameInfo& info = request->Info;
    unsigned int vaFourcc = 0;
    unsigned int rtFormat = 0;
    if (!VAFormatOf(info.FourCC, &vaFourcc, &rtFormat)) {
        platform::ConsolePrintf(L"VAAPI Allocator: invalid fourcc is provided (%#X), exitting\n", info.FourCC);
        return MFX_ERR_UNSUPPORTED;
    }
    const mfxU16 count = request->NumFrameSuggested;

    SurfaceSet set;
    set.ids.resize(count, VA_INVALID_SURFACE);
    set.surfaces.reset(new (std::nothrow) Surface[count]());
    if (!set.surfaces) return MFX_ERR_MEMORY_ALLOC;

    VASurfaceAttrib attribute{};
    attribute.type = VASurfaceAttribPixelFormat;
    attribute.flags = VA_SURFACE_ATTRIB_SETTABLE;
    attribute.value.type = VAGenericValueTypeInteger;
    attribute.value.value.i = static_cast<int>(vaFourcc);
    const VAStatus va = vaCreateSurfaces(m_Display, rtFormat, info.Width, info.Height, set.ids.data(), count,
                                         &attribute, 1);
    if (va != VA_STATUS_SUCCESS) {
        // A line of its own, so that the report of the failure says what VA answered.
        MSDK_APPEND_ERROR_LINE(MFX_ERR_MEMORY_ALLOC, "VAAPIFrameAllocator::AllocImpl",
                               "vaCreateSurfaces(" + std::to_string(info.Width) + " x " + std::to_string(info.Height) +
                                   ", " + std::to_string(count) + " surfaces) failed: " + vaErrorStr(va));
        set.ids.clear();
        return MFX_ERR_MEMORY_ALLOC;
    }
    for (mfxU16 i = 0; i < count; ++i) {
        Surface& surface = set.surfaces[i];
        surface.id = set.ids[i];
        surface.fourcc = info.FourCC;
        surface.width = info.Width;
        surface.height = info.Height;
        surface.image.image_id = VA_INVALID_ID;
        surface.image.buf = VA_INVALID_ID;
        set.memIds.push_back(&surface);
    }
    m_Sets.push_back(std::move(set));
    response->mids = m_Sets.back().memIds.data();
    response->NumFrameActual = count;
    return MFX_ERR_NONE;
}

mfxStatus VAAPIFrameAllocator::LockFrame(mfxMemId mid, mfxFrameData* ptr) {
    Surface* surface = FindSurface(mid);
    if (surface == nullptr || m_Display == nullptr) return MFX_ERR_LOCK_MEMORY;
    if (ptr == nullptr) return MFX_ERR_NULL_PTR;
    if (surface->locked) return MFX_ERR_LOCK_MEMORY;

    // What the device still does with the surface finishes first.
    if (vaSyncSurface(m_Display, surface->id) != VA_STATUS_SUCCESS) return MFX_ERR_LOCK_MEMORY;

    VAImage image{};
    bool derived = vaDeriveImage(m_Display, surface->id, &image) == VA_STATUS_SUCCESS;
    if (!derived) {
        unsigned int vaFourcc = 0;
        unsigned int rtFormat = 0;
        VAFormatOf(surface->fourcc, &vaFourcc, &rtFormat);
        VAImageFormat format{};
        format.fourcc = vaFourcc;
        format.byte_order = VA_LSB_FIRST;
        if (vaCreateImage(m_Display, &format, surface->width, surface->height, &image) != VA_STATUS_SUCCESS)
            return MFX_ERR_LOCK_MEMORY;
        if (vaGetImage(m_Display, surface->id, 0, 0, surface->width, surface->height, image.image_id) !=
            VA_STATUS_SUCCESS) {
            vaDestroyImage(m_Display, image.image_id);
            return MFX_ERR_LOCK_MEMORY;
        }
    }
    void* data = nullptr;
    if (vaMapBuffer(m_Display, image.buf, &data) != VA_STATUS_SUCCESS || data == nullptr) {
        vaDestroyImage(m_Display, image.image_id);
        return MFX_ERR_LOCK_MEMORY;
    }

    auto* p = static_cast<mfxU8*>(data);
    const mfxU32 pitch = image.pitches[0];
    switch (surface->fourcc) {
    case MFX_FOURCC_NV12:
        ptr->Y = p + image.offsets[0];
        ptr->U = p + image.offsets[1];
        ptr->V = ptr->U + 1;
        break;
    case MFX_FOURCC_P010:
        ptr->Y = p + image.offsets[0];
        ptr->U = p + image.offsets[1];
        ptr->V = ptr->U + 2;
        break;
    case MFX_FOURCC_YV12:
        ptr->Y = p + image.offsets[0];
        ptr->V = p + image.offsets[1];
        ptr->U = p + image.offsets[2];
        break;
    case MFX_FOURCC_YUY2:
        ptr->Y = p + image.offsets[0];
        ptr->U = ptr->Y + 1;
        ptr->V = ptr->Y + 3;
        break;
    case MFX_FOURCC_RGB4:
        ptr->B = p + image.offsets[0];
        ptr->G = ptr->B + 1;
        ptr->R = ptr->B + 2;
        ptr->A = ptr->B + 3;
        break;
    default:
        vaUnmapBuffer(m_Display, image.buf);
        vaDestroyImage(m_Display, image.image_id);
        return MFX_ERR_LOCK_MEMORY;
    }
    ptr->PitchHigh = static_cast<mfxU16>(pitch >> 16);
    ptr->PitchLow = static_cast<mfxU16>(pitch & 0xFFFF);
    surface->image = image;
    surface->derived = derived;
    surface->locked = true;
    return MFX_ERR_NONE;
}

mfxStatus VAAPIFrameAllocator::UnlockFrame(mfxMemId mid, mfxFrameData* ptr) {
    Surface* surface = FindSurface(mid);
    if (surface == nullptr || m_Display == nullptr || !surface->locked) return MFX_ERR_LOCK_MEMORY;

    mfxStatus sts = MFX_ERR_NONE;
    vaUnmapBuffer(m_Display, surface->image.buf);
    // A copy goes back into the surface.
    if (!surface->derived &&
        vaPutImage(m_Display, surface->id, surface->image.image_id, 0, 0, surface->width, surface->height, 0, 0,
                   surface->width, surface->height) != VA_STATUS_SUCCESS)
        sts = MFX_ERR_LOCK_MEMORY;
    vaDestroyImage(m_Display, surface->image.image_id);
    surface->image.image_id = VA_INVALID_ID;
    surface->image.buf = VA_INVALID_ID;
    surface->locked = false;
    if (ptr != nullptr) {
        ptr->PitchHigh = 0;
        ptr->PitchLow = 0;
        ptr->Y = nullptr;
        ptr->U = nullptr;
        ptr->V = nullptr;
        ptr->A = nullptr;
    }
    return sts;
}

mfxStatus VAAPIFrameAllocator::GetFrameHDL(mfxMemId mid, mfxHDL* handle) {
    if (handle == nullptr) return MFX_ERR_INVALID_HANDLE;
    Surface* surface = FindSurface(mid);
    if (surface == nullptr) return MFX_ERR_INVALID_HANDLE;
    *handle = &surface->id;
    return MFX_ERR_NONE;
}

mfxStatus VAAPIFrameAllocator::ReleaseResponse(mfxFrameAllocResponse* response) {
    if (response == nullptr) return MFX_ERR_NULL_PTR;
    if (response->mids == nullptr || response->NumFrameActual == 0) return MFX_ERR_NONE;
    for (auto it = m_Sets.begin(); it != m_Sets.end(); ++it) {
        if (it->memIds.empty() || it->memIds.data() != response->mids) continue;
        ReleaseSet(*it);
        m_Sets.erase(it);
        return MFX_ERR_NONE;
    }
    return MFX_ERR_NULL_PTR;
}
