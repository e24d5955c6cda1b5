// The raw-frame reader against files made by the ffmpeg command and files in its own
// layout written here.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ToolsFileTest.h"
#include "msdk/common/ErrorTextStream.h"
#include "msdk/tools/io/CSmplYUVReader.h"
#include "platform/Console.h"
#include "platform/Utf8.h"

namespace fs = std::filesystem;

namespace {

constexpr mfxU8 kGuard = 0xEE;
// Stands for a format the reader does not take: refused as a file format by Init, and passed over
// as a surface format by LoadNextFrame.
constexpr mfxU32 kAYUV = MFX_FOURCC_AYUV;

using toolstest::Bytes;
using toolstest::Line;
using toolstest::Pattern;

// A surface over heap planes pre-filled with a guard value, so that any byte written
// outside the crop rectangle shows.
struct TestSurface {
    // A crop left at 0 x 0 makes the reader fill the full width and height. surface.Data points
    // into `planes`, so a copy of this object would still refer to the planes of the original.
    TestSurface(mfxU32 fourCC, mfxU16 width, mfxU16 height, mfxU16 pitch, mfxU16 cropX = 0, mfxU16 cropY = 0,
                mfxU16 cropW = 0, mfxU16 cropH = 0)
        : pitch(pitch) {
        mfxFrameInfo& info = surface.Info;
        info.FourCC = fourCC;
        info.Width = width;
        info.Height = height;
        info.CropX = cropX;
        info.CropY = cropY;
        info.CropW = cropW;
        info.CropH = cropH;
        surface.Data.Pitch = pitch;
        // Rounded up, while the reader fills height / 2 rows: with height 33 there are 17 rows and
        // 16 are read, so the last row shows a read of one too many.
        const size_t chromaRows = (height + 1) / 2;
        if (fourCC == MFX_FOURCC_YUY2 || fourCC == MFX_FOURCC_RGB4 || fourCC == MFX_FOURCC_BGR4 ||
            fourCC == kAYUV) {
            planes.push_back(Bytes(size_t{pitch} * height, kGuard));
            mfxU8* base = planes[0].data();
            if (fourCC == MFX_FOURCC_YUY2) {
                // YUY2 stores two pixels as Y0 U Y1 V, so U starts at byte 1 and V at byte 3.
                surface.Data.Y = base;
                surface.Data.U = base + 1;
                surface.Data.V = base + 3;
            } else {  // B, G, R, A in memory
                surface.Data.B = base;
                surface.Data.G = base + 1;
                surface.Data.R = base + 2;
                surface.Data.A = base + 3;
            }
        } else if (fourCC == MFX_FOURCC_YV12) {
            planes.push_back(Bytes(size_t{pitch} * height, kGuard));
            // Each chroma plane has half the luma pitch, which tests must pass as rowPitch for
            // planes 1 and 2 of this format.
            planes.push_back(Bytes(size_t{pitch} / 2 * chromaRows, kGuard));
            planes.push_back(Bytes(size_t{pitch} / 2 * chromaRows, kGuard));
            surface.Data.Y = planes[0].data();
            surface.Data.U = planes[1].data();
            surface.Data.V = planes[2].data();
        } else {  // NV12, P010
            planes.push_back(Bytes(size_t{pitch} * height, kGuard));
            planes.push_back(Bytes(size_t{pitch} * chromaRows, kGuard));
            surface.Data.Y = planes[0].data();
            surface.Data.UV = planes[1].data();
        }
    }

    // Rows [y, y + rows) of plane p, bytes [x, x + bytes) each, at `rowPitch`.
    Bytes Cut(size_t p, size_t x, size_t y, size_t bytes, size_t rows, size_t rowPitch) const {
        Bytes out;
        for (size_t r = 0; r < rows; ++r)
            out.insert(out.end(), planes[p].begin() + (y + r) * rowPitch + x,
                       planes[p].begin() + (y + r) * rowPitch + x + bytes);
        return out;
    }
    // The number of bytes of plane p that differ from the guard value.
    size_t Written(size_t p) const {
        // A written byte that happens to equal the guard value is not counted, so the result is a
        // lower bound; the tests compare it with 0 or ask for more than 0.
        size_t n = 0;
        for (mfxU8 b : planes[p]) n += b != kGuard;
        return n;
    }
    // The same outside the rectangle of rows [y, y + rows), bytes [x, x + bytes).
    size_t WrittenOutside(size_t p, size_t x, size_t y, size_t bytes, size_t rows, size_t rowPitch) const {
        size_t n = 0;
        for (size_t i = 0; i < planes[p].size(); ++i) {
            // Splits the index into row and column, so the padding at the end of a row counts as
            // outside as well. With a pitch of 128, byte 130 is row 1, column 2.
            const size_t r = i / rowPitch, c = i % rowPitch;
            const bool inside = r >= y && r < y + rows && c >= x && c < x + bytes;
            n += !inside && planes[p][i] != kGuard;
        }
        return n;
    }
    bool Untouched() const {
        for (size_t p = 0; p < planes.size(); ++p)
            if (Written(p) != 0) return false;
        return true;
    }

    mfxFrameSurface1 surface{};
    std::vector<Bytes> planes;
    size_t pitch;
};

// The read calls this process has made so far (the kernel's count).
long ReadCalls() {
    // The file holds pairs of a name and a number, such as "syscr: 42", which the loop takes two
    // at a time. The count covers the whole process, so other threads that read would add to it.
    // -1 means that the file or the entry is absent.
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = -1;
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return -1;
}

// There is no bounds check: callers must know that the source holds offset + size bytes, which is
// why several tests assert the file size first.
Bytes Slice(const Bytes& bytes, size_t offset, size_t size) {
    return Bytes(bytes.begin() + offset, bytes.begin() + offset + size);
}

// Interleaves the U and V rows of a planar 4:2:0 frame (w x h, Y then U then V) into
// NV12 chroma rows.
Bytes InterleavedChroma(const Bytes& file, size_t frameOffset, size_t w, size_t h) {
    // Odd heights round down as in the file. For 32 x 33 at offset 0, U starts at 1056 and, after
    // 16 x 16 bytes, V at 1312; the result is U0 V0 U1 V1 and so on, 512 bytes in all.
    const size_t w2 = w / 2, h2 = h / 2;
    const size_t u = frameOffset + w * h, v = u + w2 * h2;
    Bytes out;
    for (size_t r = 0; r < h2; ++r)
        for (size_t c = 0; c < w2; ++c) {
            out.push_back(file[u + r * w2 + c]);
            out.push_back(file[v + r * w2 + c]);
        }
    return out;
}

class YuvReaderTest : public toolstest::ToolsFileTest {
protected:
    YuvReaderTest() : ToolsFileTest("yuv_reader") {}

    // Two frames of ffmpeg's moving test pattern in `pixelFormat`.
    std::wstring Generate(const std::string& leaf, int w, int h, const std::string& pixelFormat) {
        // -nostdin keeps ffmpeg from taking input from the terminal of the test run. A failed
        // command is recorded but does not stop the test here; the callers notice it by the file
        // size or by a failing Init.
        const std::string path = (dir_ / leaf).string();
        const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) +
                                    "x" + std::to_string(h) + ":rate=25 -frames:v 2 -pix_fmt " + pixelFormat +
                                    " -f rawvideo '" + path + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return fs::path(path).wstring();
    }
    // The same frames converted by ffmpeg from one raw format into another.
    std::wstring Convert(const std::wstring& from, const std::string& fromFormat, int w, int h,
                         const std::string& leaf, const std::string& toFormat) {
        const std::string path = (dir_ / leaf).string();
        const std::string command = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt " + fromFormat + " -s " +
                                    std::to_string(w) + "x" + std::to_string(h) + " -i '" + fs::path(from).string() +
                                    "' -pix_fmt " + toFormat + " -f rawvideo '" + path + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return fs::path(path).wstring();
    }
    // Hides the fixture's Contents, which takes a name within the test directory; here the
    // argument is the full path that Generate and WriteFile return.
    static Bytes Contents(const std::wstring& path) { return ContentsOf(path); }
};

}  // namespace

TEST_F(YuvReaderTest, PlanarFileIntoNv12EqualsFfmpegsNv12) {
    // At 4096 the chroma rows are 2048 samples wide, the most that is still interleaved; the next
    // test goes one sample beyond.
    for (int w : {64, 4096}) {
        SCOPED_TRACE(w);
        const int h = w == 64 ? 48 : 16;
        const std::wstring yuv = Generate("in_" + std::to_string(w) + ".yuv", w, h, "yuv420p");
        const Bytes nv12 = Contents(Convert(yuv, "yuv420p", w, h, "ref_" + std::to_string(w) + ".nv12", "nv12"));
        const size_t frameSize = static_cast<size_t>(w) * h * 3 / 2;
        ASSERT_EQ(nv12.size(), 2 * frameSize);

        CSmplYUVReader reader;
        // The file is Y, then U, then V; the reader takes this order under the name
        // MFX_FOURCC_YV12.
        ASSERT_EQ(reader.Init({yuv}, MFX_FOURCC_YV12), MFX_ERR_NONE);
        // The 64 bytes of padding per row keep their guard values, so a row written too long shows
        // below.
        const mfxU16 pitch = static_cast<mfxU16>(w + 64);
        for (int frame = 0; frame < 2; ++frame) {
            TestSurface s(MFX_FOURCC_NV12, static_cast<mfxU16>(w), static_cast<mfxU16>(h), pitch, 0, 0,
                          static_cast<mfxU16>(w), static_cast<mfxU16>(h));
            ASSERT_EQ(reader.LoadNextFrame(&s.surface), MFX_ERR_NONE);
            const size_t offset = frame * frameSize;
            EXPECT_EQ(s.Cut(0, 0, 0, w, h, pitch), Slice(nv12, offset, size_t(w) * h)) << "luma of frame " << frame;
            EXPECT_EQ(s.Cut(1, 0, 0, w, h / 2, pitch), Slice(nv12, offset + size_t(w) * h, size_t(w) * h / 2))
                << "chroma of frame " << frame;
            EXPECT_EQ(s.WrittenOutside(0, 0, 0, w, h, pitch), 0u);  // nothing beyond the rows
            EXPECT_EQ(s.WrittenOutside(1, 0, 0, w, h / 2, pitch), 0u);
        }
        TestSurface end(MFX_FOURCC_NV12, static_cast<mfxU16>(w), static_cast<mfxU16>(h), pitch);
        EXPECT_EQ(reader.LoadNextFrame(&end.surface), MFX_ERR_MORE_DATA);
        EXPECT_TRUE(end.Untouched());

        // Reset has to work after the end of the file was met, too: the next load gives the first
        // frame again.
        reader.Reset();
        TestSurface again(MFX_FOURCC_NV12, static_cast<mfxU16>(w), static_cast<mfxU16>(h), pitch);
        ASSERT_EQ(reader.LoadNextFrame(&again.surface), MFX_ERR_NONE);
        EXPECT_EQ(again.Cut(0, 0, 0, w, h, pitch), Slice(nv12, 0, size_t(w) * h));
    }
}

TEST_F(YuvReaderTest, ChromaRowsWiderThan2048AreRefusedAfterTheLuma) {
    const int w = 4098, h = 16;
    const std::wstring yuv = Generate("wide.yuv", w, h, "yuv420p");
    const Bytes file = Contents(yuv);
    CSmplYUVReader reader;
    ASSERT_EQ(reader.Init({yuv}, MFX_FOURCC_YV12), MFX_ERR_NONE);
    TestSurface s(MFX_FOURCC_NV12, w, h, w + 2);
    // The chroma rows are 4098 / 2 = 2049 samples wide. This is refused only after the luma rows
    // have been read, so the status comes with a filled luma plane and an untouched chroma plane.
    EXPECT_EQ(reader.LoadNextFrame(&s.surface), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(s.Cut(0, 0, 0, w, h, w + 2), Slice(file, 0, size_t(w) * h));
    EXPECT_EQ(s.Written(1), 0u);

    // The same file into a YV12 surface has no such limit.
    reader.Reset();
    TestSurface planar(MFX_FOURCC_YV12, w, h, w + 2);
    ASSERT_EQ(reader.LoadNextFrame(&planar.surface), MFX_ERR_NONE);
    const size_t w2 = w / 2, h2 = h / 2, pitch2 = (w + 2) / 2;
    EXPECT_EQ(planar.Cut(1, 0, 0, w2, h2, pitch2), Slice(file, size_t(w) * h, w2 * h2));
    EXPECT_EQ(planar.Cut(2, 0, 0, w2, h2, pitch2), Slice(file, size_t(w) * h + w2 * h2, w2 * h2));
}

TEST_F(YuvReaderTest, PackedAndTenBitFilesAtACrop) {
    struct Case {
        const char* ffmpegFormat;
        mfxU32 fileFourCC, surfaceFourCC;
        size_t pixelBytes;  // bytes per pixel of the luma or packed plane
        bool planar;
    };
    // The reader moves bytes and does not reorder colours, so a file opened under one four-byte
    // name goes into a surface of the other with the same bytes expected.
    const Case cases[] = {
        {"yuyv422", MFX_FOURCC_YUY2, MFX_FOURCC_YUY2, 2, false},
        {"bgra", MFX_FOURCC_RGB4, MFX_FOURCC_RGB4, 4, false},
        {"bgra", MFX_FOURCC_RGB4, MFX_FOURCC_BGR4, 4, false},  // copied as it stands
        {"bgra", MFX_FOURCC_BGR4, MFX_FOURCC_RGB4, 4, false},
        {"p010le", MFX_FOURCC_P010, MFX_FOURCC_P010, 2, true},
        {"nv12", MFX_FOURCC_NV12, MFX_FOURCC_NV12, 1, true},
    };
    const int w = 64, h = 48;
    // The 64 x 48 picture at (6, 4) ends at (70, 52), inside the 80 x 60 surface, so there are
    // guard bytes on all four sides.
    const mfxU16 cropX = 6, cropY = 4, width = 80, height = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ffmpegFormat + std::string(" into ") + std::to_string(c.surfaceFourCC));
        const std::wstring path = Generate(std::string(c.ffmpegFormat) + ".raw", w, h, c.ffmpegFormat);
        const Bytes file = Contents(path);
        const size_t row = c.pixelBytes * w;
        const size_t frameSize = c.planar ? row * h * 3 / 2 : row * h;
        ASSERT_EQ(file.size(), 2 * frameSize);

        CSmplYUVReader reader;
        ASSERT_EQ(reader.Init({path}, c.fileFourCC), MFX_ERR_NONE);
        const mfxU16 pitch = static_cast<mfxU16>(c.pixelBytes * width + 32);
        TestSurface s(c.surfaceFourCC, width, height, pitch, cropX, cropY, w, h);
        ASSERT_EQ(reader.LoadNextFrame(&s.surface), MFX_ERR_NONE);
        // The crop offsets count bytes per pixel.
        EXPECT_EQ(s.Cut(0, cropX * c.pixelBytes, cropY, row, h, pitch), Slice(file, 0, row * h));
        EXPECT_EQ(s.WrittenOutside(0, cropX * c.pixelBytes, cropY, row, h, pitch), 0u);
        if (c.planar) {
            // The chroma crop is halved vertically only: a U V pair serves two pixels and takes as
            // many bytes as their luma, so the byte offset across stays the same.
            EXPECT_EQ(s.Cut(1, cropX * c.pixelBytes, cropY / 2, row, h / 2, pitch), Slice(file, row * h, row * h / 2));
            EXPECT_EQ(s.WrittenOutside(1, cropX * c.pixelBytes, cropY / 2, row, h / 2, pitch), 0u);
        }
    }
}

TEST_F(YuvReaderTest, FourBytePixelsStartAtTheLowestColourPointer) {
    const int w = 16, h = 8;
    const std::wstring path = WriteFile("rgb.raw", Pattern(size_t(w) * h * 4, 1));
    const Bytes file = Contents(path);
    // The pointers R, G and B share storage with Y, UV and V in the surface. The first pass has B
    // at the base, with G and R behind it; the second leaves only R, set as Y at the base, next to
    // A at base + 3, so null pointers must be left out of the search for the lowest.
    for (int pointers = 0; pointers < 2; ++pointers) {
        CSmplYUVReader reader;
        ASSERT_EQ(reader.Init({path}, MFX_FOURCC_RGB4), MFX_ERR_NONE);
        TestSurface s(MFX_FOURCC_RGB4, w, h, w * 4);
        if (pointers == 1) {  // only one pointer set, at the plane's start
            s.surface.Data.Y = s.planes[0].data();
            s.surface.Data.UV = nullptr;
            s.surface.Data.V = nullptr;
        }
        ASSERT_EQ(reader.LoadNextFrame(&s.surface), MFX_ERR_NONE);
        EXPECT_EQ(s.planes[0], file);
    }
}

TEST_F(YuvReaderTest, OddHeightsReadTheRoundedDownChromaRows) {
    struct Case {
        mfxU32 fileFourCC, surfaceFourCC;
        int w, h;
    };
    const Case cases[] = {
        {MFX_FOURCC_YV12, MFX_FOURCC_NV12, 32, 33}, {MFX_FOURCC_YV12, MFX_FOURCC_YV12, 34, 7},
        {MFX_FOURCC_NV12, MFX_FOURCC_NV12, 30, 9},  {MFX_FOURCC_P010, MFX_FOURCC_P010, 16, 5},
        {MFX_FOURCC_YV12, MFX_FOURCC_NV12, 6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const size_t unit = c.fileFourCC == MFX_FOURCC_P010 ? 2 : 1;
        const size_t w = c.w, h = c.h, h2 = h / 2;
        // For 32 x 33 this is 1056 + 32 * 16 = 1568 bytes. For 6 x 1 there are no chroma rows and
        // a frame is 6 bytes.
        const size_t frameSize = unit * (w * h + w * h2);  // YV12: two planes of w/2 x h/2
        Bytes data = Pattern(2 * frameSize, c.w);
        const std::wstring path = WriteFile("odd_" + std::to_string(c.w) + ".raw", data);

        CSmplYUVReader reader;
        ASSERT_EQ(reader.Init({path}, c.fileFourCC), MFX_ERR_NONE);
        const mfxU16 pitch = static_cast<mfxU16>(unit * w + 16);
        for (int frame = 0; frame < 2; ++frame) {
            TestSurface s(c.surfaceFourCC, static_cast<mfxU16>(w), static_cast<mfxU16>(h), pitch, 0, 0,
                          static_cast<mfxU16>(w), static_cast<mfxU16>(h));
            ASSERT_EQ(reader.LoadNextFrame(&s.surface), MFX_ERR_NONE);
            // The second frame matches only if the first one took exactly frameSize bytes: a
            // chroma row too many would shift everything after it.
            const size_t offset = frame * frameSize;
            EXPECT_EQ(s.Cut(0, 0, 0, unit * w, h, pitch), Slice(data, offset, unit * w * h));
            if (c.fileFourCC == MFX_FOURCC_YV12 && c.surfaceFourCC == MFX_FOURCC_NV12) {
                EXPECT_EQ(s.Cut(1, 0, 0, w, h2, pitch), InterleavedChroma(data, offset, w, h));
            } else if (c.surfaceFourCC == MFX_FOURCC_YV12) {
                const size_t w2 = w / 2;
                EXPECT_EQ(s.Cut(1, 0, 0, w2, h2, pitch / 2), Slice(data, offset + w * h, w2 * h2));
                EXPECT_EQ(s.Cut(2, 0, 0, w2, h2, pitch / 2), Slice(data, offset + w * h + w2 * h2, w2 * h2));
            } else {
                EXPECT_EQ(s.Cut(1, 0, 0, unit * w, h2, pitch), Slice(data, offset + unit * w * h, unit * w * h2));
            }
            // The surface has (h + 1) / 2 chroma rows, so this also checks that the last one keeps
            // its guard values.
            if (c.surfaceFourCC == MFX_FOURCC_YV12) {
                EXPECT_EQ(s.WrittenOutside(1, 0, 0, w / 2, h2, pitch / 2), 0u);
            } else {
                EXPECT_EQ(s.WrittenOutside(1, 0, 0, unit * w, h2, pitch), 0u);
            }
        }
        // Exactly two frames in the file.
        TestSurface end(c.surfaceFourCC, static_cast<mfxU16>(w), static_cast<mfxU16>(h), pitch);
        EXPECT_EQ(reader.LoadNextFrame(&end.surface), MFX_ERR_MORE_DATA);
    }
}

TEST_F(YuvReaderTest, FullSizeWithoutCropAndOneFilePerView) {
    const int w = 8, h = 4;
    const size_t frameSize = size_t(w) * h * 3 / 2;
    const Bytes view0 = Pattern(2 * frameSize, 0), view1 = Pattern(2 * frameSize, 5);
    CSmplYUVReader reader;
    ASSERT_EQ(reader.Init({WriteFile("v0.nv12", view0), WriteFile("v1.nv12", view1)}, MFX_FOURCC_NV12), MFX_ERR_NONE);

    // A crop with one size 0 stands for the full surface.
    TestSurface s(MFX_FOURCC_NV12, w, h, w, 0, 0, 4, 0);
    s.surface.Info.FrameId.ViewId = 1;
    ASSERT_EQ(reader.LoadNextFrame(&s.surface), MFX_ERR_NONE);
    // Width 4 was given with height 0, and still the full 8 x 4 is filled: the crop counts only
    // when both sizes are set.
    EXPECT_EQ(s.planes[0], Slice(view1, 0, size_t(w) * h));
    EXPECT_EQ(s.planes[1], Slice(view1, size_t(w) * h, size_t(w) * h / 2));

    TestSurface first(MFX_FOURCC_NV12, w, h, w);
    // View 1 has been read from already, but each file keeps a position of its own, so view 0
    // still gives its first frame.
    ASSERT_EQ(reader.LoadNextFrame(&first.surface), MFX_ERR_NONE);  // view 0, its first frame
    EXPECT_EQ(first.planes[0], Slice(view0, 0, size_t(w) * h));

    TestSurface third(MFX_FOURCC_NV12, w, h, w);
    third.surface.Info.FrameId.ViewId = 2;
    EXPECT_EQ(reader.LoadNextFrame(&third.surface), MFX_ERR_UNSUPPORTED);
    EXPECT_TRUE(third.Untouched());
}

TEST_F(YuvReaderTest, MismatchedFilesAndSurfacesAreRefused) {
    struct Case {
        mfxU32 fileFourCC, surfaceFourCC;
        bool lumaFirst;  // refused only after the luma rows were read
    };
    // Ten pairs are refused before the surface is touched. In the last three the luma plane is
    // filled first, and the mismatch is met at the chroma.
    const Case cases[] = {
        {MFX_FOURCC_NV12, MFX_FOURCC_P010, false}, {MFX_FOURCC_NV12, MFX_FOURCC_YV12, false},
        {MFX_FOURCC_P010, MFX_FOURCC_NV12, false}, {MFX_FOURCC_P010, MFX_FOURCC_YV12, false},
        {MFX_FOURCC_YUY2, MFX_FOURCC_RGB4, false}, {MFX_FOURCC_RGB4, MFX_FOURCC_YUY2, false},
        {MFX_FOURCC_BGR4, MFX_FOURCC_YUY2, false}, {MFX_FOURCC_NV12, MFX_FOURCC_YUY2, false},
        {MFX_FOURCC_YV12, MFX_FOURCC_RGB4, false}, {MFX_FOURCC_P010, MFX_FOURCC_BGR4, false},
        {MFX_FOURCC_YV12, MFX_FOURCC_P010, true},  {MFX_FOURCC_YUY2, MFX_FOURCC_NV12, true},
        {MFX_FOURCC_RGB4, MFX_FOURCC_NV12, true},
    };
    const int w = 16, h = 8;
    // 1024 bytes are more than the largest frame here, 512 for four bytes per pixel, so a refusal
    // cannot be mistaken for the end of the file.
    const std::wstring path = WriteFile("any.raw", Pattern(size_t(w) * h * 8, 3));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fileFourCC) + " into " + std::to_string(c.surfaceFourCC));
        CSmplYUVReader reader;
        ASSERT_EQ(reader.Init({path}, c.fileFourCC), MFX_ERR_NONE);
        TestSurface s(c.surfaceFourCC, w, h, 4 * w);
        EXPECT_EQ(reader.LoadNextFrame(&s.surface), MFX_ERR_UNSUPPORTED);
        if (c.lumaFirst) {
            EXPECT_GT(s.Written(0), 0u);
            EXPECT_EQ(s.Written(1), 0u);
        } else {
            EXPECT_TRUE(s.Untouched());
        }
    }

    // A packed surface whose rows are shorter than the file's.
    const mfxU32 packed[][2] = {{MFX_FOURCC_YUY2, 2 * w - 1}, {MFX_FOURCC_RGB4, 4 * w - 2}, {MFX_FOURCC_BGR4, 3 * w}};
    // A row needs 32 bytes in YUY2 and 64 in the four-byte formats; the pitches are 31, 62 and 48,
    // so each is refused before a row could run into the next.
    for (const auto& [fourCC, pitch] : packed) {
        CSmplYUVReader reader;
        ASSERT_EQ(reader.Init({path}, fourCC), MFX_ERR_NONE);
        TestSurface s(fourCC, w, h, static_cast<mfxU16>(pitch));
        EXPECT_EQ(reader.LoadNextFrame(&s.surface), MFX_ERR_UNSUPPORTED) << fourCC;
        EXPECT_TRUE(s.Untouched());
    }

    // A surface format the reader does not fill: nothing read, nothing written.
    CSmplYUVReader reader;
    ASSERT_EQ(reader.Init({path}, MFX_FOURCC_NV12), MFX_ERR_NONE);
    TestSurface other(kAYUV, w, h, 4 * w);
    // The status is MFX_ERR_NONE although nothing happens, so a caller cannot tell from it whether
    // the surface was filled.
    EXPECT_EQ(reader.LoadNextFrame(&other.surface), MFX_ERR_NONE);
    EXPECT_TRUE(other.Untouched());
    // Loading into a supported surface next shows that the skipped call did not move the file: it
    // still gives the first luma plane.
    TestSurface first(MFX_FOURCC_NV12, w, h, w);
    ASSERT_EQ(reader.LoadNextFrame(&first.surface), MFX_ERR_NONE);
    EXPECT_EQ(first.planes[0], Slice(Contents(path), 0, size_t(w) * h));
}

TEST_F(YuvReaderTest, ShortFileEndsTheFrameAndResetStartsAgain) {
    const int w = 16, h = 8;
    const Bytes data = Pattern(size_t(w) * h + 2 * w + 3, 9);  // luma, two of four chroma rows and a bit
    const std::wstring path = WriteFile("short.nv12", data);
    CSmplYUVReader reader;
    ASSERT_EQ(reader.Init({path}, MFX_FOURCC_NV12), MFX_ERR_NONE);
    TestSurface s(MFX_FOURCC_NV12, w, h, w);
    EXPECT_EQ(reader.LoadNextFrame(&s.surface), MFX_ERR_MORE_DATA);
    EXPECT_EQ(s.planes[0], Slice(data, 0, size_t(w) * h));  // what was read stays
    // Only the two complete chroma rows are compared; what becomes of the 3 bytes after them is
    // left to the last test.
    EXPECT_EQ(s.Cut(1, 0, 0, w, 2, w), Slice(data, size_t(w) * h, 2 * w));

    // The status alone would not show whether Reset worked, as both outcomes are
    // MFX_ERR_MORE_DATA; the luma plane being filled again does.
    reader.Reset();
    TestSurface again(MFX_FOURCC_NV12, w, h, w);
    EXPECT_EQ(reader.LoadNextFrame(&again.surface), MFX_ERR_MORE_DATA);
    EXPECT_EQ(again.planes[0], Slice(data, 0, size_t(w) * h));
}

TEST_F(YuvReaderTest, InputNamesOfAnyBytesAreOpenedAsGiven) {
    // Each name as the command line gives it: its bytes in their wide form. The reader
    // opens the file of exactly those bytes, and one of the same name with U+FFFD in
    // place of the bytes that are no UTF-8 is not taken for it.
    const int w = 8, h = 8;
    const Bytes frame = Pattern(size_t(w) * h * 3 / 2, 5);
    int n = 0;
    for (const toolstest::NameBytes& c : toolstest::NamesOfAnyBytes()) {
        SCOPED_TRACE(std::string(c.what) + ": " + toolstest::Escaped(c.bytes));
        const fs::path dir = dir_ / std::to_string(n++);
        fs::create_directories(dir);
        const std::string name = c.bytes + ".nv12";
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the reader opens it.
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
        const std::wstring wide = platform::FileNameToWide(name.c_str());
        const std::string shown = platform::WideToUtf8(wide.c_str());
        // For a name that is no UTF-8, `shown` differs and a second file is made under it as a
        // decoy. It has 12 bytes and a frame needs 96, so a reader that opened it would fail the
        // load below.
        if (shown != name) std::ofstream(dir / shown, std::ios::binary) << "another file";

        CSmplYUVReader reader;
        ASSERT_EQ(reader.Init({platform::FileNameToWide(dir.string().c_str()) + L"/" + wide}, MFX_FOURCC_NV12),
                  MFX_ERR_NONE);
        TestSurface s(MFX_FOURCC_NV12, w, h, w);
        ASSERT_EQ(reader.LoadNextFrame(&s.surface), MFX_ERR_NONE);
        EXPECT_EQ(s.planes[0], Slice(frame, 0, size_t(w) * h));
        EXPECT_EQ(s.planes[1], Slice(frame, size_t(w) * h, size_t(w) * h / 2));
        EXPECT_EQ(reader.LoadNextFrame(&s.surface), MFX_ERR_MORE_DATA) << "one frame: the file of those bytes";
    }
}

TEST_F(YuvReaderTest, AnInputThatCannotBeOpenedIsNamedOnTheConsole) {
    struct Case {
        const char* what;
        std::string name;  // the bytes of the name, in the test's directory
        const wchar_t* reason;
    };
    const Case cases[] = {
        {"a missing file", "absent.yuv", L"No such file or directory"},
        {"a missing file whose name is no UTF-8", "absent\xff\xc0\xaf.yuv", L"No such file or directory"},
        {"in a missing directory", "no-such-directory/in.yuv", L"No such file or directory"},
        {"a directory", "directory", L"Is a directory"},
        {"the directory of a name that ends with a slash", "directory/", L"Is a directory"},
    };
    fs::create_directories(dir_ / "directory");
    const std::wstring opened = WriteFile("f.nv12", Pattern(96, 1));
    std::wstring console;
    // The capture points to a local string and has to be taken back before the function returns.
    // The loop uses EXPECT only, since a failing ASSERT would return past the call at the end and
    // leave a dangling pointer.
    platform::SetConsoleCapture(&console);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + toolstest::Escaped(c.name));
        const std::wstring name = platform::FileNameToWide((dir_.string() + "/" + c.name).c_str());
        CSmplYUVReader reader;
        // The input that fails is named, whichever of the inputs it is.
        EXPECT_EQ(reader.Init({opened, name}, MFX_FOURCC_NV12), MFX_ERR_NULL_PTR);
        EXPECT_EQ(console, L"ERROR: Cannot open input file " + name + L": " + c.reason + L"\n");
        console.clear();
        TestSurface s(MFX_FOURCC_NV12, 8, 8, 8);
        EXPECT_EQ(reader.LoadNextFrame(&s.surface), MFX_ERR_NOT_INITIALIZED);
        // The console names the file and the reason, while the error text only tells that the file
        // pointer is null. Both are emptied for the next case, so each comparison sees the lines
        // of one case only.
        EXPECT_EQ(ErrorTextStream::Text(),
                  Line(L"MFX_ERR_NULL_PTR(-2)", L"CSmplYUVReader::Init", L"f pointer is NULL") +
                      Line(L"MFX_ERR_NOT_INITIALIZED(-8)", L"CSmplYUVReader::LoadNextFrame",
                           L"false==m_bInited error"));
        ErrorTextStream::Empty();
    }
    platform::SetConsoleCapture(nullptr);
}

TEST_F(YuvReaderTest, InitAndLoadFailures) {
    const std::wstring path = WriteFile("f.nv12", Pattern(96, 1));
    CSmplYUVReader reader;
    TestSurface s(MFX_FOURCC_NV12, 8, 8, 8);
    // One reader goes through the whole sequence, and the steps depend on their order: closed,
    // open, closed by a refused format, refused again with no files, then half open when the
    // second file is missing.
    EXPECT_EQ(reader.LoadNextFrame(&s.surface), MFX_ERR_NOT_INITIALIZED);
    ASSERT_EQ(reader.Init({path}, MFX_FOURCC_NV12), MFX_ERR_NONE);
    EXPECT_EQ(reader.LoadNextFrame(nullptr), MFX_ERR_NULL_PTR);

    // An unsupported format closes the open reader and leaves it closed.
    EXPECT_EQ(reader.Init({path}, kAYUV), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(reader.LoadNextFrame(&s.surface), MFX_ERR_NOT_INITIALIZED);
    EXPECT_EQ(reader.Init({}, MFX_FOURCC_NV12), MFX_ERR_UNSUPPORTED);
    // The first file opens and stays held, but the reader does not count as initialized; Close
    // releases the file below.
    EXPECT_EQ(reader.Init({path, Path("absent.yuv")}, MFX_FOURCC_NV12), MFX_ERR_NULL_PTR);
    EXPECT_EQ(reader.LoadNextFrame(&s.surface), MFX_ERR_NOT_INITIALIZED);
    reader.Reset();  // harmless with the first file still held
    reader.Close();
    reader.Close();
    EXPECT_TRUE(s.Untouched());
    // Seven calls fail above and five lines are expected: the two refusals with
    // MFX_ERR_UNSUPPORTED write none.
    expectedText_ =
        L"\n[ERROR], sts=MFX_ERR_NOT_INITIALIZED(-8), CSmplYUVReader::LoadNextFrame, false==m_bInited error\n"
        L"\n[ERROR], sts=MFX_ERR_NULL_PTR(-2), CSmplYUVReader::LoadNextFrame, pSurface pointer is NULL\n"
        L"\n[ERROR], sts=MFX_ERR_NOT_INITIALIZED(-8), CSmplYUVReader::LoadNextFrame, false==m_bInited error\n"
        L"\n[ERROR], sts=MFX_ERR_NULL_PTR(-2), CSmplYUVReader::Init, f pointer is NULL\n"
        L"\n[ERROR], sts=MFX_ERR_NOT_INITIALIZED(-8), CSmplYUVReader::LoadNextFrame, false==m_bInited error\n";
}

TEST_F(YuvReaderTest, RowOffsetsBeyondTwoGigabytes) {
    // 32800 rows at the widest pitch reach past 2^31 bytes. The surface memory is
    // reserved, not committed: only the rows written are touched.
    const mfxU16 pitch = 65535, w = 4;
    const mfxU32 h = 32800;
    // 65535 * 32800 = 2149548000 bytes, just over 2^31 = 2147483648. The product is formed in
    // size_t, as it no longer fits a signed 32-bit number.
    const size_t size = size_t{pitch} * h;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* base = static_cast<mfxU8*>(memory);

    const Bytes data = Pattern(size_t{w} * 2 * h, 4);
    CSmplYUVReader reader;
    ASSERT_EQ(reader.Init({WriteFile("tall.yuy2", data)}, MFX_FOURCC_YUY2), MFX_ERR_NONE);
    mfxFrameSurface1 surface{};
    surface.Info.FourCC = MFX_FOURCC_YUY2;
    surface.Info.Width = w;
    surface.Info.Height = static_cast<mfxU16>(h);
    surface.Data.Pitch = pitch;
    surface.Data.Y = base;
    ASSERT_EQ(reader.LoadNextFrame(&surface), MFX_ERR_NONE);
    // Row 32768 starts at 2147450880, still below 2^31, and row 32769 at 2147516415, the first
    // start beyond it. An offset held in a signed 32-bit number would go wrong between these two.
    for (mfxU32 row : {0u, 32767u, 32768u, 32769u, h - 1}) {
        EXPECT_EQ(Bytes(base + size_t{row} * pitch, base + size_t{row} * pitch + 2 * w),
                  Slice(data, size_t{row} * 2 * w, 2 * w))
            << "row " << row;
    }
    munmap(memory, size);
}

TEST_F(YuvReaderTest, AFullHdFrameTakesAHandfulOfReads) {
    // Planes are read whole: straight into contiguous rows, else into a block copied out.
    struct Case {
        const char* name;
        mfxU32 fileFourCC;
        mfxU16 pitch;
        mfxU16 cropX;
    };
    const Case cases[] = {
        {"NV12, rows back to back", MFX_FOURCC_NV12, 1920, 0},
        {"NV12, longer pitch", MFX_FOURCC_NV12, 2048, 0},
        {"NV12, at a crop", MFX_FOURCC_NV12, 2048, 64},
        {"planar 4:2:0 into NV12", MFX_FOURCC_YV12, 1920, 0},
    };
    // A frame has 1080 luma and 540 NV12 chroma rows, 3110400 bytes; a read for each row would
    // come to 1620.
    const size_t w = 1920, h = 1080, frameSize = w * h * 3 / 2;
    constexpr long kMostReadsPerFrame = 8;  // a read or two per plane (the rest of one refills the buffer)
    ASSERT_GE(ReadCalls(), 0) << "no read count in /proc/self/io";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = Pattern(2 * frameSize, 11);
        const std::wstring path = WriteFile("full_hd.raw", data);
        CSmplYUVReader reader;
        ASSERT_EQ(reader.Init({path}, c.fileFourCC), MFX_ERR_NONE);
        for (int frame = 0; frame < 2; ++frame) {
            // The surface is as wide as its pitch, so the crop at 64 ends at 1984, inside 2048.
            // Its 1088 rows leave eight below the picture that must stay untouched.
            TestSurface s(MFX_FOURCC_NV12, static_cast<mfxU16>(c.pitch), 1088, c.pitch, c.cropX, 0, w, h);
            // Taken after the surface is built, right before the load. The difference also
            // includes the read of /proc/self/io that this first call makes.
            const long before = ReadCalls();
            ASSERT_EQ(reader.LoadNextFrame(&s.surface), MFX_ERR_NONE);
            const long reads = ReadCalls() - before;
            EXPECT_LE(reads, kMostReadsPerFrame) << "frame " << frame;
            const size_t offset = frame * frameSize;
            EXPECT_EQ(s.Cut(0, c.cropX, 0, w, h, c.pitch), Slice(data, offset, w * h)) << "frame " << frame;
            const Bytes chroma = c.fileFourCC == MFX_FOURCC_NV12 ? Slice(data, offset + w * h, w * h / 2)
                                                                 : InterleavedChroma(data, offset, w, h);
            EXPECT_EQ(s.Cut(1, c.cropX, 0, w, h / 2, c.pitch), chroma) << "frame " << frame;
            EXPECT_EQ(s.WrittenOutside(0, c.cropX, 0, w, h, c.pitch), 0u);
            EXPECT_EQ(s.WrittenOutside(1, c.cropX, 0, w, h / 2, c.pitch), 0u);
        }
        TestSurface end(MFX_FOURCC_NV12, c.pitch, 1088, c.pitch, c.cropX, 0, w, h);
        EXPECT_EQ(reader.LoadNextFrame(&end.surface), MFX_ERR_MORE_DATA);
    }
}

TEST_F(YuvReaderTest, AShortFileLeavesWhatARowByRowReadWould) {
    // Planes are read in one call (into the surface, or into a block copied out row by
    // row); a file that ends inside one leaves what reading it row by row would: the
    // whole rows, and of a row copied straight to the surface also the part read.
    struct Case {
        const char* name;
        mfxU32 fileFourCC;
        mfxU16 pitch, cropX;
        size_t fileBytes;  // of a 32 x 8 frame: luma 256, then chroma 128
    };
    constexpr size_t w = 32, h = 8, w2 = w / 2, h2 = h / 2;
    // The files end after 167, 167, 325, 293 and 369 bytes of the 384 that a frame takes, each
    // inside a row.
    const Case cases[] = {
        {"NV12, luma rows back to back, five rows and a part", MFX_FOURCC_NV12, w, 0, w * 5 + 7},
        {"NV12, luma at a crop, five rows and a part", MFX_FOURCC_NV12, 48, 8, w * 5 + 7},
        {"NV12, chroma at a crop, two rows and a part", MFX_FOURCC_NV12, 48, 8, w * h + w * 2 + 5},
        {"planar, inside the U plane", MFX_FOURCC_YV12, 48, 8, w * h + w2 * 2 + 5},
        {"planar, inside the V plane", MFX_FOURCC_YV12, 48, 8, w * h + w2 * h2 + w2 * 3 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = Pattern(c.fileBytes, 2);
        CSmplYUVReader reader;
        ASSERT_EQ(reader.Init({WriteFile("cut.raw", data)}, c.fileFourCC), MFX_ERR_NONE);
        TestSurface s(MFX_FOURCC_NV12, c.pitch, h, c.pitch, c.cropX, 0, w, h);
        EXPECT_EQ(reader.LoadNextFrame(&s.surface), MFX_ERR_MORE_DATA);

        // The surface a row-by-row read leaves.
        TestSurface expected(MFX_FOURCC_NV12, c.pitch, h, c.pitch, c.cropX, 0, w, h);
        // When the file ends inside the luma, `rest` is 0 and the chroma plane must keep its guard
        // values.
        const size_t luma = std::min(data.size(), w * h);
        // File byte i belongs to row i / w and column i % w. Byte 166, the last of the first case,
        // lands in row 5 at column 6, so the part of the sixth row counts too.
        for (size_t i = 0; i < luma; ++i) expected.planes[0][(i / w) * c.pitch + c.cropX + i % w] = data[i];
        const size_t rest = data.size() - luma;
        if (c.fileFourCC == MFX_FOURCC_NV12) {
            for (size_t i = 0; i < rest; ++i)
                expected.planes[1][(i / w) * c.pitch + c.cropX + i % w] = data[luma + i];
        } else {  // whole rows only: U rows, then V rows, every second byte
            // Part rows are dropped here because U and V are interleaved from complete rows. With
            // 369 bytes the rest is 113, cut to 112: byte 111 is V, row 2, column 15 and goes to
            // byte 31 of that row, before the crop offset is added.
            for (size_t i = 0; i < rest / w2 * w2; ++i) {
                const size_t component = i / (w2 * h2), row = i % (w2 * h2) / w2, column = i % w2;
                expected.planes[1][row * c.pitch + c.cropX + 2 * column + component] = data[luma + i];
            }
        }
        // Whole planes are compared, so the padding, the rows not reached and the bytes left of
        // the crop must still hold the guard value.
        EXPECT_EQ(s.planes[0], expected.planes[0]);
        EXPECT_EQ(s.planes[1], expected.planes[1]);
    }
}
