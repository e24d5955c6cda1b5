// Pictures for the Quick Sync files of odd size, as planar 4:2:0 planes for EncodePlanes
// and as grey BGR24 pictures of the same luma for EncodeImage: a smooth
// interior, and a last column and a last row of luma values of their own that change
// from frame to frame, far from black and from each other. A coded column or row added
// beyond the picture then shows whether it repeats the picture's edge or holds something
// else (black, garbage, an earlier frame's edge). Used by the tests against the stand-in
// runtime and against Intel's runtime.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/Recording.h"

namespace edgepictures {

// The luma of the last column and of the last row of frame `frame` (the corner is the
// row's).
inline int ColumnLuma(int frame) { return frame % 2 == 0 ? 215 : 70; }
inline int RowLuma(int frame) { return frame % 2 == 0 ? 45 : 180; }

inline int Even(int side) { return (side + 1) & ~1; }

// A picture's planes, rows without padding; chroma of (width + 1) / 2 x (height + 1) / 2.
using Planes = testsupport::Yuv420Planes;

inline Planes Picture(int width, int height, int frame) {
    Planes p(width, height, 0);
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x) {
            int luma = static_cast<int>(128 + 30 * std::sin((x + 3 * frame) / 9.0) * std::cos(row / 11.0));
            if (x == width - 1) luma = ColumnLuma(frame);
            if (row == height - 1) luma = RowLuma(frame);
            p.y[static_cast<size_t>(row) * width + x] = static_cast<uint8_t>(luma);
        }
    }
    std::fill(p.u.begin(), p.u.end(), 110);
    std::fill(p.v.begin(), p.v.end(), 150);
    return p;
}

// The same picture as grey BGR24 for EncodeImage, rows padded to 4 bytes: each grey
// level converts (BT.601 studio range) to the planes' luma within one step.
inline std::vector<uint8_t> Bgr24Picture(int width, int height, int frame) {
    const Planes planes = Picture(width, height, frame);
    const int stride = (width * 3 + 3) & ~3;
    std::vector<uint8_t> bgr(static_cast<size_t>(stride) * height);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) {
            const int luma = planes.y[static_cast<size_t>(row) * width + x];
            const int grey = std::clamp(static_cast<int>(std::lround((luma - 16) * 255.0 / 219.0)), 0, 255);
            uint8_t* pixel = &bgr[static_cast<size_t>(row) * stride + 3 * x];
            pixel[0] = pixel[1] = pixel[2] = static_cast<uint8_t>(grey);
        }
    return bgr;
}

// The edges of a coded picture's luma (`pitch` bytes a row) whose picture is width x
// height inside a coded size of codedWidth x codedHeight: the mean differences of the
// added column from the picture's last column and of the added row from its last row
// (0 where nothing was added), and the picture's last column (without the corner) and
// last row as mean values.
struct Edges {
    double columnDifference = 0, rowDifference = 0;
    double lastColumn = 0, lastRow = 0;
};

inline Edges EdgesOf(const uint8_t* luma, size_t pitch, int width, int height, int codedWidth, int codedHeight) {
    Edges e;
    auto at = [&](int x, int y) { return static_cast<double>(luma[static_cast<size_t>(y) * pitch + x]); };
    for (int y = 0; y + 1 < height; ++y) e.lastColumn += at(width - 1, y);
    e.lastColumn /= height - 1;
    for (int x = 0; x < width; ++x) e.lastRow += at(x, height - 1);
    e.lastRow /= width;
    if (codedWidth > width) {
        for (int y = 0; y < height; ++y)
            for (int x = width; x < codedWidth; ++x) e.columnDifference += std::abs(at(x, y) - at(width - 1, y));
        e.columnDifference /= height * (codedWidth - width);
    }
    if (codedHeight > height) {
        for (int y = height; y < codedHeight; ++y)
            for (int x = 0; x < codedWidth; ++x) e.rowDifference += std::abs(at(x, y) - at(x, height - 1));
        e.rowDifference /= codedWidth * (codedHeight - height);
    }
    return e;
}

}  // namespace edgepictures
