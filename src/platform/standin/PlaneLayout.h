// How the stand-in lays out the planes of one picture in CPU memory, by format.
// The offsets follow the rules the frame allocators rely on: a second plane starts
// at pitch x height; planar 4:2:0 chroma planes of half pitch follow one another.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/D3D9.h"
#include "platform/Dxgi.h"

namespace standin {

enum class LayoutKind {
    Packed,              // one plane, bytesPerElement per pixel
    SemiPlanar420,       // luma, then interleaved chroma of half height, same pitch
    SemiPlanar422,       // luma, then interleaved chroma of full height, same pitch
    Planar420HalfPitch,  // luma, then two chroma planes of half pitch and half height
    Planar420FullPitch,  // luma, then two chroma planes of full pitch and half height
};

struct PixelLayout {
    LayoutKind kind;
    UINT bytesPerElement;  // per pixel (packed) or per luma sample (planar)
};

struct PlaneSpan {
    size_t offset;
    UINT pitch;
    UINT rowBytes;
    UINT rows;
};

bool DxgiLayout(DXGI_FORMAT format, PixelLayout* layout);
bool D3D9Layout(D3DFORMAT format, PixelLayout* layout);

// Bytes of one row of the first plane.
UINT RowBytes(const PixelLayout& layout, UINT width);
// The forced pitch of D3DStandIn (never below the row bytes), or the row bytes
// rounded up to 64.
UINT ChoosePitch(const PixelLayout& layout, UINT width);
std::vector<PlaneSpan> Planes(const PixelLayout& layout, UINT width, UINT height, UINT pitch);
// Bytes that hold every plane with whole rows of its pitch.
size_t TotalBytes(const std::vector<PlaneSpan>& planes);
// Copies the overlapping part of every plane.
void CopyPlanes(const std::vector<PlaneSpan>& to, unsigned char* toData, const std::vector<PlaneSpan>& from,
                const unsigned char* fromData);

}  // namespace standin
