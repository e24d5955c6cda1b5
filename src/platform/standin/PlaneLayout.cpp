/*
 * Turns a pixel format and a picture size into plane offsets, pitches and row counts, and copies
 * pictures between two such layouts. A format lookup fills a PixelLayout, ChoosePitch derives the
 * pitch from it, Planes places the planes at that pitch, and TotalBytes gives the allocation they
 * need. The pitch passed to Planes must be the one reported to users of the memory, because the
 * plane offsets are multiples of it. Nothing is stored here, but ChoosePitch depends on the forced
 * pitch set in D3DStandIn.
 */
#include "platform/standin/PlaneLayout.h"

#include <algorithm>
#include <cstring>

#include "platform/D3DStandIn.h"

namespace standin {

// When this returns false `layout` has not been written, so callers must test the result before
// using it.
bool DxgiLayout(DXGI_FORMAT format, PixelLayout* layout) {
    switch (format) {
    case DXGI_FORMAT_NV12: *layout = {LayoutKind::SemiPlanar420, 1}; return true;
    case DXGI_FORMAT_P010: *layout = {LayoutKind::SemiPlanar420, 2}; return true;
    case DXGI_FORMAT_420_OPAQUE: *layout = {LayoutKind::Planar420HalfPitch, 1}; return true;
    case DXGI_FORMAT_YUY2:
    case DXGI_FORMAT_R16_UNORM:
    case DXGI_FORMAT_R16_UINT: *layout = {LayoutKind::Packed, 2}; return true;
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R10G10B10A2_UNORM:
    case DXGI_FORMAT_AYUV: *layout = {LayoutKind::Packed, 4}; return true;
    case DXGI_FORMAT_R16G16B16A16_UNORM: *layout = {LayoutKind::Packed, 8}; return true;
    case DXGI_FORMAT_P8: *layout = {LayoutKind::Packed, 1}; return true;
    default: return false;
    }
}

bool D3D9Layout(D3DFORMAT format, PixelLayout* layout) {
    if (format == D3DMakeFourCC('N', 'V', '1', '2')) *layout = {LayoutKind::SemiPlanar420, 1};
    else if (format == D3DMakeFourCC('P', '0', '1', '0')) *layout = {LayoutKind::SemiPlanar420, 2};
    else if (format == D3DMakeFourCC('N', 'V', '1', '6')) *layout = {LayoutKind::SemiPlanar422, 1};
    else if (format == D3DMakeFourCC('P', '2', '1', '0')) *layout = {LayoutKind::SemiPlanar422, 2};
    else if (format == D3DMakeFourCC('Y', 'V', '1', '2')) *layout = {LayoutKind::Planar420HalfPitch, 1};
    else if (format == D3DMakeFourCC('I', 'M', 'C', '3')) *layout = {LayoutKind::Planar420FullPitch, 1};
    else if (format == D3DMakeFourCC('Y', 'U', 'Y', '2')) *layout = {LayoutKind::Packed, 2};
    else if (format == D3DMakeFourCC('A', 'Y', 'U', 'V')) *layout = {LayoutKind::Packed, 4};
    else if (format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8 || format == D3DFMT_A2R10G10B10)
        *layout = {LayoutKind::Packed, 4};
    else if (format == D3DFMT_R8G8B8) *layout = {LayoutKind::Packed, 3};
    else if (format == D3DFMT_A16B16G16R16) *layout = {LayoutKind::Packed, 8};
    else if (format == D3DFMT_P8) *layout = {LayoutKind::Packed, 1};
    else return false;
    return true;
}

UINT RowBytes(const PixelLayout& layout, UINT width) {
    // YUY2 shares one chroma pair between two pixels, so an odd width needs a whole extra pixel:
    // width 5 gives 6 * 2 = 12 bytes. The 16-bit single-channel formats get the same rounding.
    if (layout.kind == LayoutKind::Packed && layout.bytesPerElement == 2) width = (width + 1) & ~1u;
    if (layout.kind != LayoutKind::Packed) width = (width + 1) & ~1u;  // chroma pairs
    return width * layout.bytesPerElement;
}

UINT ChoosePitch(const PixelLayout& layout, UINT width) {
    UINT rowBytes = RowBytes(layout, width);
    UINT forced = D3DStandIn::ForcedPitch();
    // Without a forced pitch, 1920 row bytes stay 1920 and 1928 become 1984.
    UINT pitch = forced != 0 ? std::max(forced, rowBytes) : (rowBytes + 63) & ~63u;
    // Chroma rows use pitch / 2, so an odd forced pitch such as 1921 is raised to 1922 to halve
    // exactly.
    if (layout.kind == LayoutKind::Planar420HalfPitch) pitch = (pitch + 1) & ~1u;
    return pitch;
}

std::vector<PlaneSpan> Planes(const PixelLayout& layout, UINT width, UINT height, UINT pitch) {
    const UINT rowBytes = RowBytes(layout, width);
    const size_t luma = static_cast<size_t>(pitch) * height;
    // Rounds up so that the last row of an odd height still has chroma: 5 rows give 3.
    const UINT halfRows = (height + 1) / 2;
    std::vector<PlaneSpan> planes{{0, pitch, rowBytes, height}};
    switch (layout.kind) {
    case LayoutKind::Packed: break;
    case LayoutKind::SemiPlanar420: planes.push_back({luma, pitch, rowBytes, halfRows}); break;
    case LayoutKind::SemiPlanar422: planes.push_back({luma, pitch, rowBytes, height}); break;
    case LayoutKind::Planar420HalfPitch:
        planes.push_back({luma, pitch / 2, rowBytes / 2, halfRows});
        // Half the pitch times half the height is a quarter of the luma size. With pitch 64 and
        // height 4, luma takes 256 bytes and the chroma planes start at 256 and 320.
        planes.push_back({luma + luma / 4, pitch / 2, rowBytes / 2, halfRows});
        break;
    case LayoutKind::Planar420FullPitch:
        planes.push_back({luma, pitch, rowBytes / 2, halfRows});
        planes.push_back({2 * luma, pitch, rowBytes / 2, halfRows});
        break;
    }
    return planes;
}

size_t TotalBytes(const std::vector<PlaneSpan>& planes) {
    size_t total = 0;
    for (const PlaneSpan& p : planes) {
        // Takes the furthest plane end instead of a sum, so the order of the planes does not
        // matter. NV12 at pitch 64 and height 4 ends at 256 + 64 * 2 = 384.
        total = std::max(total, p.offset + static_cast<size_t>(p.pitch) * p.rows);
    }
    return total;
}

void CopyPlanes(const std::vector<PlaneSpan>& to, unsigned char* toData, const std::vector<PlaneSpan>& from,
                const unsigned char* fromData) {
    for (size_t i = 0; i < to.size() && i < from.size(); ++i) {
        const UINT rows = std::min(to[i].rows, from[i].rows);
        // Only picture bytes are copied, never pitch padding, because the two sides may have
        // different pitches.
        const UINT bytes = std::min(to[i].rowBytes, from[i].rowBytes);
        for (UINT r = 0; r < rows; ++r)
            std::memcpy(toData + to[i].offset + static_cast<size_t>(to[i].pitch) * r,
                        fromData + from[i].offset + static_cast<size_t>(from[i].pitch) * r, bytes);
    }
}

}  // namespace standin
