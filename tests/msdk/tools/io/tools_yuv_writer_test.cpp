// The raw-frame writer against pictures made and cropped by the ffmpeg command, and
// its file handling, views and failures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ToolsFileTest.h"
#include "msdk/common/ErrorTextStream.h"
#include "msdk/tools/io/CSmplYUVWriter.h"
#include "platform/Console.h"

namespace fs = std::filesystem;

namespace {

using toolstest::Bytes;
using toolstest::Line;
using toolstest::Pattern;

// The crop test pairs this bare code with the packed layout at 4 bytes a pixel and expects the
// same output as for ffmpeg's "bgra", so a writer that stops accepting it fails there.
constexpr mfxU32 kPackedCode100 = 100;

// How a picture is cut into planes, kept apart from the FourCC because several codes share Packed.
// Yuv planes are 4:2:0 in the other three; P010 differs from Nv12 only in its two bytes per
// sample.
enum class Layout { Nv12, Yv12, P010, Packed };

// A surface over heap planes filled from a whole picture in the file layout of its
// format (planar Y, U, V for YV12), rows spread at the surface's pitch.
struct TestSurface {
    // The surface's Data pointers lead into the buffers held by `planes`, so `planes` must not be
    // resized or reassigned afterwards. `pitch` counts bytes, not pixels, and must be at least as
    // long as the layout's widest row. The crop starts as the whole picture; a test narrows it
    // with Crop.
    TestSurface(mfxU32 fourCC, Layout layout, mfxU16 width, mfxU16 height, mfxU16 pitch, const Bytes& picture = {})
        : layout(layout), pitch(pitch) {
        mfxFrameInfo& info = surface.Info;
        info.FourCC = fourCC;
        info.Width = width;
        info.Height = height;
        info.CropW = width;
        info.CropH = height;
        surface.Data.Pitch = pitch;
        // Integer division drops the last luma row's share of chroma when the height is odd: 33
        // luma rows go with 16 chroma rows.
        const size_t w = width, h = height, h2 = h / 2;
        switch (layout) {
        case Layout::Nv12:
        case Layout::P010: {
            // An interleaved chroma row is as long as a luma row: half as many positions, but two
            // samples at each. One `row` therefore serves both planes, 96 bytes for NV12 and 192
            // for P010 at a width of 96.
            const size_t row = layout == Layout::P010 ? 2 * w : w;
            planes = {Spread(picture, 0, row, h, pitch), Spread(picture, row * h, row, h2, pitch)};
            surface.Data.Y = planes[0].data();
            surface.Data.UV = planes[1].data();
            break;
        }
        case Layout::Yv12: {
            // Each chroma plane has half the luma width and half the pitch. A 16x8 picture puts Y
            // at 0, U at 128 and V at 128 + 32 = 160, which are the offsets that the tests slice
            // by.
            const size_t w2 = w / 2, pitch2 = pitch / 2;
            planes = {Spread(picture, 0, w, h, pitch), Spread(picture, w * h, w2, h2, pitch2),
                      Spread(picture, w * h + w2 * h2, w2, h2, pitch2)};
            surface.Data.Y = planes[0].data();
            surface.Data.U = planes[1].data();
            surface.Data.V = planes[2].data();
            break;
        }
        case Layout::Packed:  // B, G, R, A in memory
            // All four component pointers share one plane and differ only by their byte within the
            // pixel, so the lowest of them, B, is where a row starts.
            planes = {Spread(picture, 0, 4 * w, h, pitch)};
            surface.Data.B = planes[0].data();
            surface.Data.G = planes[0].data() + 1;
            surface.Data.R = planes[0].data() + 2;
            surface.Data.A = planes[0].data() + 3;
            break;
        }
    }

    // `rows` rows of `row` bytes of the picture from `offset`, at `rowPitch`; the
    // padding holds a value of its own, which must never reach a file.
    static Bytes Spread(const Bytes& picture, size_t offset, size_t row, size_t rows, size_t rowPitch) {
        Bytes plane(rowPitch * rows, 0xEE);
        // Copying stops at the first row that the picture can't supply in full, so a short or
        // empty picture leaves the remaining rows at the fill value instead of reading past its
        // end. `row` must not exceed `rowPitch`, or the last row would run over the plane.
        for (size_t r = 0; r < rows && offset + (r + 1) * row <= picture.size(); ++r)
            std::copy_n(picture.begin() + offset + r * row, row, plane.begin() + r * rowPitch);
        return plane;
    }

    // Changes only what the surface reports, in pixels; the planes keep the whole picture, so the
    // writer has to find the cropped rows by itself.
    void Crop(mfxU16 x, mfxU16 y, mfxU16 w, mfxU16 h) {
        surface.Info.CropX = x;
        surface.Info.CropY = y;
        surface.Info.CropW = w;
        surface.Info.CropH = h;
    }

    Layout layout;
    size_t pitch;
    std::vector<Bytes> planes;
    // Zeroed before the constructor body runs, so fields it doesn't set, such as the view id,
    // start at 0. The multi-view test relies on this for its first view.
    mfxFrameSurface1 surface{};
};

// There is no range check: `offset + size` must lie within `bytes`. That is why the tests assert a
// file's size before they slice what was written.
Bytes Slice(const Bytes& bytes, size_t offset, size_t size) {
    return Bytes(bytes.begin() + offset, bytes.begin() + offset + size);
}

class YuvWriterTest : public toolstest::ToolsFileTest {
protected:
    YuvWriterTest() : ToolsFileTest("yuv_writer") {}


    // The assertion ends only this function and marks the test as failed; the caller then carries
    // on to read the output file. A non-zero exit status of the command is what trips it.
    void Run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

    // One picture of ffmpeg's test pattern in `pixelFormat`.
    Bytes Generate(const std::string& leaf, int w, int h, const std::string& pixelFormat) {
        // -nostdin keeps ffmpeg from reading the test runner's input, and -y lets it replace a
        // file without asking. The picture stays on disk under `leaf`, because FfmpegCrop later
        // reads it from there.
        Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
            ":rate=25 -frames:v 1 -pix_fmt " + pixelFormat + " -f rawvideo '" + (dir_ / leaf).string() + "'");
        return Contents(leaf);
    }
    // ffmpeg's crop of a raw picture, converted to `toFormat`.
    Bytes FfmpegCrop(const std::string& input, const std::string& fromFormat, int w, int h, int cropX, int cropY,
                     int cropW, int cropH, const std::string& toFormat) {
        // The crop and the target format go into the name, so results for one input don't replace
        // each other: "in.nv12_8_6_48x32.nv12" and "in.nv12_8_6_48x32.yuv420p" stand side by side.
        const std::string leaf = input + "_" + std::to_string(cropX) + "_" + std::to_string(cropY) + "_" +
                                 std::to_string(cropW) + "x" + std::to_string(cropH) + "." + toFormat;
        // A raw file has no header, so its pixel format and size must be given ahead of -i. The
        // crop filter takes width and height before x and y, the reverse of this function's
        // parameters.
        Run("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt " + fromFormat + " -s " + std::to_string(w) + "x" +
            std::to_string(h) + " -i '" + (dir_ / input).string() + "' -vf crop=" + std::to_string(cropW) + ":" +
            std::to_string(cropH) + ":" + std::to_string(cropX) + ":" + std::to_string(cropY) + " -pix_fmt " +
            toFormat + " -f rawvideo '" + (dir_ / leaf).string() + "'");
        return Contents(leaf);
    }
};

}  // namespace

// Each format is run with each crop, and the reference comes from ffmpeg, so the expected bytes
// don't repeat the writer's own offset arithmetic.
TEST_F(YuvWriterTest, CropsMatchFfmpegsCrop) {
    struct Format {
        mfxU32 fourCC;
        Layout layout;
        const char* ffmpegFormat;
        size_t pixelBytes;  // of the luma or packed plane
    };
    const Format formats[] = {
        {MFX_FOURCC_NV12, Layout::Nv12, "nv12", 1},         {MFX_FOURCC_YV12, Layout::Yv12, "yuv420p", 1},
        {MFX_FOURCC_P010, Layout::P010, "p010le", 2},       {MFX_FOURCC_RGB4, Layout::Packed, "bgra", 4},
        {MFX_FOURCC_A2RGB10, Layout::Packed, "x2rgb10le", 4}, {kPackedCode100, Layout::Packed, "bgra", 4},
    };
    struct Crop {
        int x, y, w, h;
    };
    // Even crops; CropY/2 odd in the second, so that a chroma row offset taken from
    // the luma's row shows.
    const Crop crops[] = {{0, 0, 96, 64}, {8, 6, 48, 32}, {2, 4, 94, 60}, {40, 30, 56, 34}};
    // For the second crop, NV12 has a pitch of 96 + 32 = 128, so luma starts at 6 * 128 + 8 = 776
    // and chroma at 3 * 128 + 8 = 392. YV12 has 96 + 34 = 130, so its chroma pitch is 65 and
    // chroma starts at 3 * 65 + 4 = 199. The last two crops end exactly at the right and bottom
    // edges.
    const int w = 96, h = 64;
    for (const Format& f : formats) {
        // Both "bgra" entries use the same input name; the second simply generates the same
        // picture over the first.
        const std::string input = std::string("in.") + f.ffmpegFormat;
        const Bytes picture = Generate(input, w, h, f.ffmpegFormat);
        // A wide pitch, odd in its half for YV12, whose chroma planes use Pitch/2.
        const mfxU16 pitch = static_cast<mfxU16>(f.pixelBytes * w + (f.layout == Layout::Yv12 ? 34 : 32));
        for (const Crop& c : crops) {
            SCOPED_TRACE(std::string(f.ffmpegFormat) + " " + std::to_string(f.fourCC) + " crop " +
                         std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.w) + "x" +
                         std::to_string(c.h));
            TestSurface s(f.fourCC, f.layout, w, h, pitch, picture);
            s.Crop(static_cast<mfxU16>(c.x), static_cast<mfxU16>(c.y), static_cast<mfxU16>(c.w),
                   static_cast<mfxU16>(c.h));
            // CropX alone tells the crops apart, since 0, 8, 2 and 40 all differ. A new crop with
            // one of these values would share an output file with an existing one.
            const std::string leaf = "out_" + std::to_string(f.fourCC) + "_" + std::to_string(c.x) + ".raw";
            CSmplYUVWriter writer;
            ASSERT_EQ(writer.Init(Path(leaf).c_str(), 1), MFX_ERR_NONE);
            ASSERT_EQ(writer.WriteNextFrame(&s.surface), MFX_ERR_NONE);
            // Only these two layouts have an I420 form. It is appended to the same file, and as
            // both forms are 8-bit 4:2:0 they have equal sizes, so the file is exactly twice the
            // expected length.
            const bool i420 = f.layout == Layout::Nv12 || f.layout == Layout::Yv12;
            if (i420) {
                ASSERT_EQ(writer.WriteNextFrameI420(&s.surface), MFX_ERR_NONE);
            }
            writer.Close();

            Bytes expected = FfmpegCrop(input, f.ffmpegFormat, w, h, c.x, c.y, c.w, c.h, f.ffmpegFormat);
            if (f.layout == Layout::Yv12) {  // the surface's own layout is Y, V, U
                const size_t luma = size_t(c.w) * c.h, chroma = luma / 4;
                Bytes yvu = Slice(expected, 0, luma);
                // ffmpeg delivers Y, U, V, so the chroma planes are swapped by taking V first. For
                // the 48x32 crop, luma is 1536 bytes and chroma 384: V is copied from 1920, then U
                // from 1536.
                for (size_t offset : {luma + chroma, luma})
                    yvu.insert(yvu.end(), expected.begin() + offset, expected.begin() + offset + chroma);
                expected = yvu;
            }
            const Bytes written = Contents(leaf);
            ASSERT_EQ(written.size(), expected.size() * (i420 ? 2 : 1));
            EXPECT_EQ(Slice(written, 0, expected.size()), expected);
            if (i420) {
                // The second half is compared with ffmpeg's planar conversion, which for NV12
                // checks the de-interleaving and for YV12 checks that U comes before V.
                EXPECT_EQ(Slice(written, expected.size(), expected.size()),
                          FfmpegCrop(input, f.ffmpegFormat, w, h, c.x, c.y, c.w, c.h, "yuv420p"))
                    << "I420 form";
            }
        }
    }
}

TEST_F(YuvWriterTest, FrameSizesAndPlaneOrder) {
    // A full-HD NV12 frame, and its I420 form with the chroma de-interleaved.
    {
        const Bytes picture = Pattern(1920 * 1080 * 3 / 2, 1);
        // The pitch exceeds the width by 128 bytes, so a writer that copied whole pitches would
        // give both a wrong size and padding bytes in the file.
        TestSurface s(MFX_FOURCC_NV12, Layout::Nv12, 1920, 1080, 2048, picture);
        CSmplYUVWriter writer;
        ASSERT_EQ(writer.Init(Path("hd.nv12").c_str(), 1), MFX_ERR_NONE);
        ASSERT_EQ(writer.WriteNextFrame(&s.surface), MFX_ERR_NONE);
        ASSERT_EQ(writer.WriteNextFrameI420(&s.surface), MFX_ERR_NONE);
        writer.Close();
        const Bytes written = Contents("hd.nv12");
        // 2,073,600 luma bytes and 1,036,800 chroma bytes, 3,110,400 in all, which is also the
        // length of `picture`.
        const size_t frame = 1920 * 1080 + 1920 * 540, luma = 1920 * 1080;
        ASSERT_EQ(written.size(), 2 * frame);
        EXPECT_EQ(Slice(written, 0, frame), picture);
        EXPECT_EQ(Slice(written, frame, luma), Slice(picture, 0, luma));
        Bytes u, v;
        // NV12 chroma alternates U and V, so even offsets go to `u` and odd ones to `v`, 518,400
        // bytes each.
        for (size_t i = luma; i < picture.size(); i += 2) {
            u.push_back(picture[i]);
            v.push_back(picture[i + 1]);
        }
        ASSERT_EQ(u.size(), 960u * 540u);
        EXPECT_EQ(Slice(written, frame + luma, u.size()), u);
        EXPECT_EQ(Slice(written, frame + luma + u.size(), v.size()), v);
    }
    // Odd heights write the rounded-down chroma rows; a packed surface with a crop
    // size of 0 is written whole.
    struct Case {
        mfxU32 fourCC;
        Layout layout;
        mfxU16 width, height, cropW, cropH;
        size_t frameBytes;
    };
    // The first three rows give 1056 + 512 = 1568, 238 + 102 = 340 and 2 * (80 + 32) = 224 bytes.
    // For packed formats a zero in either crop dimension discards the other as well: the crop of
    // 10x0 yields the full 16x8 frame of 512 bytes, while 10x6 yields 240. The final row expects
    // success with an empty file.
    const Case cases[] = {
        {MFX_FOURCC_NV12, Layout::Nv12, 32, 33, 32, 33, 32 * 33 + 32 * 16},
        {MFX_FOURCC_YV12, Layout::Yv12, 34, 7, 34, 7, 34 * 7 + 2 * 17 * 3},
        {MFX_FOURCC_P010, Layout::P010, 16, 5, 16, 5, 2 * (16 * 5 + 16 * 2)},
        {MFX_FOURCC_RGB4, Layout::Packed, 16, 8, 0, 8, 4 * 16 * 8},
        {MFX_FOURCC_A2RGB10, Layout::Packed, 16, 8, 10, 0, 4 * 16 * 8},
        {MFX_FOURCC_RGB4, Layout::Packed, 16, 8, 10, 6, 4 * 10 * 6},
        {MFX_FOURCC_NV12, Layout::Nv12, 16, 8, 0, 0, 0},  // planar formats take the crop as it stands
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fourCC) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        // The pitch and the picture are sized for the largest case, packed at 4 bytes a pixel, so
        // one expression serves all layouts.
        TestSurface s(c.fourCC, c.layout, c.width, c.height, 4 * c.width + 8, Pattern(8 * c.width * c.height, 2));
        s.Crop(0, 0, c.cropW, c.cropH);
        CSmplYUVWriter writer;
        // The cases share one file name, so the size check also depends on Init emptying what the
        // previous case left.
        ASSERT_EQ(writer.Init(Path("odd.raw").c_str(), 1), MFX_ERR_NONE);
        ASSERT_EQ(writer.WriteNextFrame(&s.surface), MFX_ERR_NONE);
        writer.Close();
        EXPECT_EQ(Contents("odd.raw").size(), c.frameBytes);
    }
    // A YV12 frame: Y, V, U in its own layout, Y, U, V in the I420 form.
    const Bytes picture = Pattern(16 * 8 * 3 / 2, 3);
    TestSurface s(MFX_FOURCC_YV12, Layout::Yv12, 16, 8, 16, picture);
    CSmplYUVWriter writer;
    ASSERT_EQ(writer.Init(Path("yv12.raw").c_str(), 1), MFX_ERR_NONE);
    ASSERT_EQ(writer.WriteNextFrame(&s.surface), MFX_ERR_NONE);
    ASSERT_EQ(writer.WriteNextFrameI420(&s.surface), MFX_ERR_NONE);
    writer.Close();
    // Luma takes bytes 0 to 127, U 128 to 159 and V 160 to 191. The native frame is luma, then V,
    // then U; the source picture is already Y, U, V, so it is appended unchanged as the I420
    // frame.
    Bytes expected = Slice(picture, 0, 128);
    for (size_t offset : {160, 128}) expected.insert(expected.end(), picture.begin() + offset, picture.begin() + offset + 32);
    expected.insert(expected.end(), picture.begin(), picture.end());
    EXPECT_EQ(Contents("yv12.raw"), expected);
}

TEST_F(YuvWriterTest, OneFilePerViewInMultiViewMode) {
    CSmplYUVWriter writer;
    // The mode has to be set before Init, which decides from it whether to open one file or one
    // per view. In this mode the given name is only a stem: "out" becomes "out_0.yuv" and
    // "out_1.yuv", both created before any frame arrives.
    writer.SetMultiView();
    ASSERT_EQ(writer.Init(Path("out").c_str(), 2), MFX_ERR_NONE);
    EXPECT_TRUE(fs::exists(dir_ / "out_0.yuv"));
    EXPECT_TRUE(fs::exists(dir_ / "out_1.yuv"));
    EXPECT_FALSE(fs::exists(dir_ / "out"));

    const Bytes first = Pattern(8 * 4 * 3 / 2, 1), second = Pattern(8 * 4 * 3 / 2, 2);
    TestSurface a(MFX_FOURCC_NV12, Layout::Nv12, 8, 4, 8, first), b(MFX_FOURCC_NV12, Layout::Nv12, 8, 4, 8, second);
    b.surface.Info.FrameId.ViewId = 1;
    // View 1 is written first, so a writer that assigned files by order of arrival instead of by
    // view id would swap the contents.
    ASSERT_EQ(writer.WriteNextFrame(&b.surface), MFX_ERR_NONE);
    ASSERT_EQ(writer.WriteNextFrame(&a.surface), MFX_ERR_NONE);
    ASSERT_EQ(writer.WriteNextFrameI420(&b.surface), MFX_ERR_NONE);

    // A view beyond the view count has no file.
    TestSurface c(MFX_FOURCC_NV12, Layout::Nv12, 8, 4, 8, first);
    // With two views the ids 0 and 1 have files, so 2 is the first one past the end; 0xFFFF then
    // tests the largest 16-bit id.
    c.surface.Info.FrameId.ViewId = 2;
    EXPECT_EQ(writer.WriteNextFrame(&c.surface), MFX_ERR_NULL_PTR);
    c.surface.Info.FrameId.ViewId = 0xFFFF;
    EXPECT_EQ(writer.WriteNextFrameI420(&c.surface), MFX_ERR_NULL_PTR);

    writer.Close();
    EXPECT_EQ(Contents("out_0.yuv"), first);
    // View 1 received a native frame and an I420 frame, 48 bytes each. The second consists of 32
    // luma bytes, then the 8 chroma bytes at even offsets, then the 8 at odd offsets.
    Bytes both = second;
    both.insert(both.end(), second.begin(), second.begin() + 32);
    for (size_t i = 32; i < second.size(); i += 2) both.push_back(second[i]);
    for (size_t i = 33; i < second.size(); i += 2) both.push_back(second[i]);
    EXPECT_EQ(Contents("out_1.yuv"), both);

    // No views, and more views than three-digit names allow, are refused.
    EXPECT_EQ(writer.Init(Path("none").c_str(), 0), MFX_ERR_NOT_INITIALIZED);
    // 1000 views would use the indexes 0 to 999, so 1001 is the first count refused. Both refusals
    // come before any file is created, and the writer stays uninitialised, as the next call shows.
    EXPECT_EQ(writer.Init(Path("many").c_str(), 1001), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(writer.WriteNextFrame(&a.surface), MFX_ERR_NOT_INITIALIZED);
    EXPECT_FALSE(fs::exists(dir_ / "none_0.yuv"));
    EXPECT_FALSE(fs::exists(dir_ / "many_0.yuv"));

    // Views created before a failure stay open until Close.
    fs::create_directories(dir_ / "blocked_2.yuv");
    // A directory can't be opened as an output file, so the third view fails after views 0 and 1
    // have been created.
    EXPECT_EQ(writer.Init(Path("blocked").c_str(), 3), MFX_ERR_NULL_PTR);
    EXPECT_TRUE(fs::exists(dir_ / "blocked_1.yuv"));
    writer.Close();

    // The lines must stand in the order of the failing calls above. A new failing call in this
    // test needs its line at the matching place.
    const std::wstring f = L"CSmplYUVWriter::WriteNextFrame";
    expectedText_ = Line(L"MFX_ERR_NULL_PTR(-2)", f, L"m_fDestMVC[vid] pointer is NULL") +
                    Line(L"MFX_ERR_NULL_PTR(-2)", f + L"I420", L"m_fDestMVC[vid] pointer is NULL") +
                    Line(L"MFX_ERR_NOT_INITIALIZED(-8)", L"CSmplYUVWriter::Init", L"0==numViews error") +
                    Line(L"MFX_ERR_UNSUPPORTED(-3)", L"CSmplYUVWriter::Init", L"numViews>1000 error") +
                    Line(L"MFX_ERR_NOT_INITIALIZED(-8)", f, L"false==m_bInited error") +
                    Line(L"MFX_ERR_NULL_PTR(-2)", L"CSmplYUVWriter::Init", L"m_fDestMVC[i] pointer is NULL");
}

// Two frames go in before Reset and one after it. The file must end up with a single picture,
// which shows that Reset emptied it and left the writer ready for use without another Init.
TEST_F(YuvWriterTest, ResetStartsTheOutputAfresh) {
    const Bytes picture = Pattern(8 * 4 * 3 / 2, 4);
    TestSurface s(MFX_FOURCC_NV12, Layout::Nv12, 8, 4, 8, picture);

    CSmplYUVWriter closed;
    EXPECT_EQ(closed.Reset(), MFX_ERR_NONE);  // nothing kept, nothing created
    EXPECT_TRUE(fs::is_empty(dir_));

    CSmplYUVWriter writer;
    ASSERT_EQ(writer.Init(Path("a.nv12").c_str(), 1), MFX_ERR_NONE);
    ASSERT_EQ(writer.WriteNextFrame(&s.surface), MFX_ERR_NONE);
    ASSERT_EQ(writer.WriteNextFrame(&s.surface), MFX_ERR_NONE);
    ASSERT_EQ(writer.Reset(), MFX_ERR_NONE);
    ASSERT_EQ(writer.WriteNextFrame(&s.surface), MFX_ERR_NONE);
    writer.Close();
    EXPECT_EQ(Contents("a.nv12"), picture);

    // A closed writer keeps its name but Reset does nothing with it.
    fs::remove(dir_ / "a.nv12");
    // The file was removed first, so that a Reset which reopened the kept name would give itself
    // away by creating it again.
    EXPECT_EQ(writer.Reset(), MFX_ERR_NONE);
    EXPECT_FALSE(fs::exists(dir_ / "a.nv12"));
}

TEST_F(YuvWriterTest, StateArgumentAndFormatFailures) {
    TestSurface nv12(MFX_FOURCC_NV12, Layout::Nv12, 8, 4, 8, Pattern(48, 5));
    TestSurface p010(MFX_FOURCC_P010, Layout::P010, 8, 4, 16, Pattern(96, 5));
    // Packed only supplies memory large enough for this surface; the FourCC is what the writer
    // must refuse, and no pixel of it is expected in the file.
    TestSurface yuy2(MFX_FOURCC_YUY2, Layout::Packed, 8, 4, 32, Pattern(128, 5));
    const std::wstring w = L"CSmplYUVWriter::WriteNextFrame", wi = w + L"I420", init = L"CSmplYUVWriter::Init";

    CSmplYUVWriter writer;
    EXPECT_EQ(writer.WriteNextFrame(&nv12.surface), MFX_ERR_NOT_INITIALIZED);
    EXPECT_EQ(writer.WriteNextFrameI420(&nv12.surface), MFX_ERR_NOT_INITIALIZED);
    EXPECT_EQ(writer.Init(nullptr, 1), MFX_ERR_NULL_PTR);
    EXPECT_EQ(writer.Init(L"", 1), MFX_ERR_NOT_INITIALIZED);
    // The parent directory doesn't exist and Init doesn't create it, so opening fails. The write
    // that follows shows that a failed Init leaves the writer uninitialised.
    EXPECT_EQ(writer.Init(Path("missing/dir.yuv").c_str(), 1), MFX_ERR_NULL_PTR);
    EXPECT_EQ(writer.WriteNextFrame(&nv12.surface), MFX_ERR_NOT_INITIALIZED);

    ASSERT_EQ(writer.Init(Path("f.yuv").c_str(), 7), MFX_ERR_NONE);  // one file: the count is kept only
    EXPECT_EQ(writer.WriteNextFrame(nullptr), MFX_ERR_NULL_PTR);
    EXPECT_EQ(writer.WriteNextFrameI420(nullptr), MFX_ERR_NULL_PTR);
    EXPECT_EQ(writer.WriteNextFrame(&yuy2.surface), MFX_ERR_UNSUPPORTED);  // no line

    // This refusal is reported on the console, not in the error text, so it is caught here and has
    // no line in the expected text. The capture points at a local string and must be taken off
    // before that string goes away.
    std::wstring console;
    platform::SetConsoleCapture(&console);
    EXPECT_EQ(writer.WriteNextFrameI420(&p010.surface), MFX_ERR_UNSUPPORTED);
    platform::SetConsoleCapture(nullptr);
    EXPECT_EQ(console, L"ERROR: I420 output is accessible only for NV12 and YV12.\n");

    // A mode switched after Init finds no file of its kind.
    writer.SetMultiView();
    // The single file is still open, but in multi-view mode the writer looks only at its per-view
    // files, of which there are none. Switching back makes the first file usable again, and the 48
    // bytes found in it show that the refused calls wrote nothing.
    EXPECT_EQ(writer.WriteNextFrame(&nv12.surface), MFX_ERR_NULL_PTR);
    writer.SetMultiView(false);
    ASSERT_EQ(writer.WriteNextFrame(&nv12.surface), MFX_ERR_NONE);
    writer.Close();
    EXPECT_EQ(Contents("f.yuv"), Pattern(48, 5));

    // The reverse case: Init opens the per-view file, and single-file mode then finds nothing to
    // write to. The file exists from Init but stays empty.
    writer.SetMultiView();
    ASSERT_EQ(writer.Init(Path("v").c_str(), 1), MFX_ERR_NONE);
    writer.SetMultiView(false);
    EXPECT_EQ(writer.WriteNextFrameI420(&nv12.surface), MFX_ERR_NULL_PTR);
    writer.Close();
    EXPECT_EQ(Contents("v_0.yuv").size(), 0u);

    // One line for each logged failure, in call order. The unsupported YUY2 frame and the P010
    // request for I420 return a status without adding a line here.
    expectedText_ = Line(L"MFX_ERR_NOT_INITIALIZED(-8)", w, L"false==m_bInited error") +
                    Line(L"MFX_ERR_NOT_INITIALIZED(-8)", wi, L"false==m_bInited error") +
                    Line(L"MFX_ERR_NULL_PTR(-2)", init, L"strFileName pointer is NULL") +
                    Line(L"MFX_ERR_NOT_INITIALIZED(-8)", init, L"0==msdk_strlen(strFileName) error") +
                    Line(L"MFX_ERR_NULL_PTR(-2)", init, L"m_fDest pointer is NULL") +
                    Line(L"MFX_ERR_NOT_INITIALIZED(-8)", w, L"false==m_bInited error") +
                    Line(L"MFX_ERR_NULL_PTR(-2)", w, L"pSurface pointer is NULL") +
                    Line(L"MFX_ERR_NULL_PTR(-2)", wi, L"pSurface pointer is NULL") +
                    Line(L"MFX_ERR_NULL_PTR(-2)", w, L"m_fDestMVC pointer is NULL") +
                    Line(L"MFX_ERR_NULL_PTR(-2)", wi, L"m_fDest pointer is NULL");
}

TEST_F(YuvWriterTest, ShortWritesNameTheRowWrite) {
    // A full device accepts what fits into the stream's buffer and fails the row that
    // overflows it; the picture height picks the plane where that happens.
    struct stat device {};
    ASSERT_EQ(stat("/dev/full", &device), 0);
    // Takes the device's block size when it is positive and below BUFSIZ, otherwise BUFSIZ. With
    // 4096 and 8192, for example, the result is 4096. The heights chosen below depend on this
    // matching the stream's real buffer size.
    const size_t buffer = device.st_blksize > 0 && device.st_blksize < BUFSIZ ? device.st_blksize : BUFSIZ;

    struct Case {
        mfxU32 fourCC;
        Layout layout;
        bool i420;
        size_t plane;  // the plane that fails, in write order
        // The two sides of the logged comparison: the byte count that was wanted, and the write
        // call that fell short of it.
        std::wstring expected, write;
    };
    // These strings are compared character by character with the logged text, uneven spacing
    // included, so a change to how the writer spells one of these calls has to be repeated here.
    const std::wstring y = L"fwrite(pData.Y + (pInfo.CropY * pData.Pitch + pInfo.CropX)+ i * pData.Pitch, 1, "
                           L"pInfo.CropW, m_fDest)";
    const std::wstring v = L"fwrite(pData.V + (pInfo.CropY * pData.Pitch / 2 + pInfo.CropX / 2)+ i * pData.Pitch / "
                           L"2, 1, pInfo.CropW/2, m_fDest)";
    const std::wstring u = L"fwrite(pData.U + (pInfo.CropY * pData.Pitch / 2 + pInfo.CropX / 2)+ i * pData.Pitch / "
                           L"2, 1, pInfo.CropW/2, m_fDest)";
    // `plane` follows write order, so for YV12 plane 1 is V in the native form but U in the I420
    // form. NV12 to I420 writes its chroma one byte at a time, hence the wanted count of "1".
    const Case cases[] = {
        {MFX_FOURCC_NV12, Layout::Nv12, false, 0, L"pInfo.CropW", y},
        {MFX_FOURCC_NV12, Layout::Nv12, false, 1, L"pInfo.CropW",
         L"fwrite(pData.UV + (pInfo.CropY * pData.Pitch / 2 + pInfo.CropX / 2) + i * pData.Pitch, 1, pInfo.CropW, "
         L"m_fDest)"},
        {MFX_FOURCC_YV12, Layout::Yv12, false, 1, L"(mfxU32)pInfo.CropW/2", v},
        {MFX_FOURCC_YV12, Layout::Yv12, false, 2, L"(mfxU32)pInfo.CropW/2", u},
        {MFX_FOURCC_P010, Layout::P010, false, 0, L"(mfxU32)pInfo.CropW*2",
         L"fwrite(pData.Y + (pInfo.CropY * pData.Pitch + pInfo.CropX)+ i * pData.Pitch, 1, (mfxU32)pInfo.CropW*2, "
         L"m_fDest)"},
        {MFX_FOURCC_P010, Layout::P010, false, 1, L"(mfxU32)pInfo.CropW*2",
         L"fwrite(pData.UV + (pInfo.CropY * pData.Pitch / 2 + pInfo.CropX) + i * pData.Pitch, 1, "
         L"(mfxU32)pInfo.CropW*2, m_fDest)"},
        {MFX_FOURCC_RGB4, Layout::Packed, false, 0, L"4*w", L"fwrite(ptr + i * pData.Pitch, 1, 4*w, m_fDest)"},
        {MFX_FOURCC_NV12, Layout::Nv12, true, 0, L"pInfo.CropW", y},
        {MFX_FOURCC_NV12, Layout::Nv12, true, 1, L"1",
         L"fwrite(pData.UV + (pInfo.CropY * pData.Pitch / 2 + pInfo.CropX) + i * pData.Pitch + j, 1, 1, m_fDest)"},
        {MFX_FOURCC_NV12, Layout::Nv12, true, 2, L"1",
         L"fwrite(pData.UV + (pInfo.CropY * pData.Pitch / 2 + pInfo.CropX)+ i * pData.Pitch + j, 1, 1, m_fDest)"},
        {MFX_FOURCC_YV12, Layout::Yv12, true, 1, L"(mfxU32)pInfo.CropW/2", u},
        {MFX_FOURCC_YV12, Layout::Yv12, true, 2, L"(mfxU32)pInfo.CropW/2", v},
    };
    const size_t w = 64;
    for (const Case& c : cases) {
        // The bytes of each plane in write order at height h (I420 chroma as U, V).
        const auto planes = [&](size_t h) -> std::vector<size_t> {
            const size_t unit = c.layout == Layout::P010 ? 2 : 1;
            if (c.layout == Layout::Packed) return {4 * w * h};
            if (c.layout == Layout::Yv12 || c.i420) return {w * h, w / 2 * (h / 2), w / 2 * (h / 2)};
            return {unit * w * h, unit * w * (h / 2)};
        };
        size_t height = 0;
        // Looks for the smallest even height at which the earlier planes stay below the buffer
        // size and the tested plane crosses it. With a buffer of 4096, NV12 luma needs 66 rows, as
        // 64 * 64 only fills it. NV12 chroma needs 44: luma takes 2816 bytes and chroma brings the
        // total to 4224. A height of 0 means that none was found.
        for (size_t h = 2; h < 4096 && height == 0; h += 2) {
            const std::vector<size_t> sizes = planes(h);
            size_t before = 0;
            for (size_t p = 0; p < c.plane; ++p) before += sizes[p];
            if (before < buffer && before + sizes[c.plane] > buffer) height = h;
        }
        ASSERT_NE(height, 0u);
        for (bool multiView : {false, true}) {
            SCOPED_TRACE(std::to_string(c.fourCC) + (c.i420 ? " I420" : "") + " plane " + std::to_string(c.plane) +
                         (multiView ? " one file per view" : ""));
            const mfxU16 h16 = static_cast<mfxU16>(height), w16 = static_cast<mfxU16>(w);
            // Pitch and picture are sized for 4 bytes a pixel, which covers the packed case and is
            // more than the others need.
            TestSurface s(c.fourCC, c.layout, w16, h16, static_cast<mfxU16>(4 * w), Pattern(4 * w * height, 6));
            CSmplYUVWriter writer;
            if (multiView) {
                // In this mode the writer makes up its own file name, so a link under that name
                // leads it to the full device. The link from the previous case must go first,
                // because creating one over an existing name fails; removing it doesn't touch the
                // device.
                fs::remove(dir_ / "full_0.yuv");
                fs::create_symlink("/dev/full", dir_ / "full_0.yuv");
                writer.SetMultiView();
                ASSERT_EQ(writer.Init(Path("full").c_str(), 1), MFX_ERR_NONE);
            } else {
                ASSERT_EQ(writer.Init(L"/dev/full", 1), MFX_ERR_NONE);
            }
            // Emptied so that the comparison below sees only this write's line. This test checks
            // the text itself and doesn't set expectedText_, so it empties the stream again after
            // each comparison.
            ErrorTextStream::Empty();
            const mfxStatus sts = c.i420 ? writer.WriteNextFrameI420(&s.surface) : writer.WriteNextFrame(&s.surface);
            EXPECT_EQ(sts, MFX_ERR_UNDEFINED_BEHAVIOR);
            // Each write text ends in "m_fDest)", which is 8 characters long; in multi-view mode
            // that tail is exchanged for the per-view file's expression.
            std::wstring write = c.write;
            // Only the P010 luma text names the single file in both modes.
            if (multiView && !(c.fourCC == MFX_FOURCC_P010 && c.plane == 0))
                write.replace(write.size() - 8, 8, L"m_fDestMVC[vid])");
            const std::wstring function = std::wstring(L"CSmplYUVWriter::WriteNextFrame") + (c.i420 ? L"I420" : L"");
            EXPECT_EQ(ErrorTextStream::Text(),
                      Line(L"MFX_ERR_UNDEFINED_BEHAVIOR(-16)", function, c.expected + L"!=" + write + L" error"));
            ErrorTextStream::Empty();
        }
    }

    // A packed frame that fits into the buffer fails at its flush.
    TestSurface small(MFX_FOURCC_RGB4, Layout::Packed, 4, 4, 16, Pattern(64, 7));
    // The frame is only 4 * 4 * 4 = 64 bytes, so each row write succeeds into the buffer and the
    // device's refusal first shows when the writer flushes. Without that flush the call would
    // report success for a frame that never reached the file.
    CSmplYUVWriter writer;
    ASSERT_EQ(writer.Init(L"/dev/full", 1), MFX_ERR_NONE);
    EXPECT_EQ(writer.WriteNextFrame(&small.surface), MFX_ERR_UNDEFINED_BEHAVIOR);
    EXPECT_EQ(ErrorTextStream::Text(),
              Line(L"MFX_ERR_UNDEFINED_BEHAVIOR(-16)", L"CSmplYUVWriter::WriteNextFrame", L"0!=fflush(m_fDest) error"));
    ErrorTextStream::Empty();
}
