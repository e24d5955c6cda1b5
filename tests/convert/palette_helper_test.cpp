// The GIF palette helper: palettes generated from pictures, pictures mapped onto them,
// a real GIF written from the PAL8 frames and read back, and the misuse it refuses.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include "Tovimar.h"
#include "common/ErrorReport.h"
#include "support/GuardedBuffer.h"
#include "support/MediaFile.h"
#include "support/ReportLog.h"

using namespace TovimarInterface;
using testsupport::Narrow;
using testsupport::ReportLog;

namespace {

// Lets unique_ptr own a COM object by giving back its reference instead of deleting it, so a test
// that leaves early at a failed ASSERT still releases the helper.
struct Releaser {
    void operator()(IUnknown* object) const { object->Release(); }
};
using HelperRef = std::unique_ptr<IFFMpegPaletteHelper, Releaser>;

// Gives a helper set up for one picture size, with its reports going to ReportLog, or an empty
// reference if none was created.
HelperRef MakeHelper(int width, int height) {
    IFFMpegPaletteHelper* helper = nullptr;
    CreateFFMpegPaletteHelper(&helper);
    if (helper) {
        // ASSERT macros return without a value, so a function with a result has to use EXPECT; a
        // failed Init marks the test and the helper is still handed back.
        EXPECT_EQ(helper->Init(ReportLog::Callback, width, height), 1);
    }
    return HelperRef(helper);
}

using Colour = std::array<uint8_t, 3>;  // B, G, R

// A BGR24 picture whose rows are width x 3 rounded up to 4; the padding is garbage.
struct Picture {
    int width, height, row;
    std::vector<uint8_t> bytes;
    // Integer division does the rounding: 45 pixels are 135 bytes, and 138 / 4 * 4 gives a row of
    // 136; 16 pixels are 48 bytes and get no padding. Members are initialised in the order of
    // declaration, so row has to stay declared before bytes, whose size is computed from it.
    Picture(int w, int h) : width(w), height(h), row((w * 3 + 3) / 4 * 4), bytes(static_cast<size_t>(row) * h, 0xEE) {}
    uint8_t* At(int x, int y) { return bytes.data() + static_cast<size_t>(y) * row + 3 * x; }
    const uint8_t* At(int x, int y) const { return bytes.data() + static_cast<size_t>(y) * row + 3 * x; }
    void Set(int x, int y, Colour c) { std::copy(c.begin(), c.end(), At(x, y)); }
    Colour Get(int x, int y) const { return {At(x, y)[0], At(x, y)[1], At(x, y)[2]}; }
};

// The colour of a PAL8 pixel through the frame's palette (native-endian 0xAARRGGBB).
Colour PaletteColour(const AVFrame* frame, int x, int y) {
    // Rows are stepped by linesize, which may be larger than the width.
    const uint8_t index = frame->data[0][static_cast<size_t>(y) * frame->linesize[0] + x];
    const uint8_t* entry = frame->data[1] + 4 * index;
    // On a little-endian machine 0xAARRGGBB lies in memory as B, G, R, A, so the first three bytes
    // are already in the order of Colour. Alpha is left out of the comparison.
    return {entry[0], entry[1], entry[2]};
}

// Counts the pixels of a PAL8 frame whose palette colour differs from the picture's.
int Mismatches(const AVFrame* frame, const Picture& picture) {
    int bad = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) bad += PaletteColour(frame, x, y) != picture.Get(x, y);
    return bad;
}

// Writes PAL8 frames into a .gif with the media library's GIF encoder and muxer.
class GifWriter {
public:
    // The steps build on each other: the encoder must be open before its parameters are copied to
    // the stream, and the stream and the output file must exist before the header is written. A
    // false return can leave some of these allocated; the destructor frees what is there.
    bool Open(const std::string& path, int width, int height) {
        if (avformat_alloc_output_context2(&format_, nullptr, nullptr, path.c_str()) < 0) return false;
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_GIF);
        if (!codec) return false;
        codec_ = avcodec_alloc_context3(codec);
        codec_->width = width;
        codec_->height = height;
        codec_->pix_fmt = AV_PIX_FMT_PAL8;
        // One tick is a tenth of a second, so the pictures numbered 0, 1, 2 start at 0.0, 0.1 and
        // 0.2 seconds.
        codec_->time_base = {1, 10};
        if (avcodec_open2(codec_, codec, nullptr) < 0) return false;
        stream_ = avformat_new_stream(format_, nullptr);
        stream_->time_base = codec_->time_base;
        avcodec_parameters_from_context(stream_->codecpar, codec_);
        if (avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return false;
        return avformat_write_header(format_, nullptr) >= 0;
    }
    bool Write(const AVFrame* frame) {
        // The timestamp is set on a new reference, so the caller's const frame keeps its own
        // fields; the clone shares the pixels instead of copying them.
        AVFrame* copy = av_frame_clone(frame);
        copy->pts = pts_++;
        bool ok = Send(copy);
        av_frame_free(&copy);
        return ok;
    }
    bool Finish() {
        // A null frame tells the encoder that no more input follows, which brings out the packets
        // it still holds. They have to be written before the trailer, and the trailer is skipped
        // if that fails. The file is closed either way.
        bool ok = Send(nullptr) && av_write_trailer(format_) >= 0;
        avio_closep(&format_->pb);
        return ok;
    }
    // Also runs after a failed Open, when some pointers are still null. avio_closep sets pb to
    // null, so a file closed by Finish is not closed again here. The stream belongs to format_ and
    // goes with it.
    ~GifWriter() {
        avcodec_free_context(&codec_);
        if (format_) avio_closep(&format_->pb);
        avformat_free_context(format_);
    }

private:
    // Feeds one frame, or null to drain, and writes the packets that come back. One frame may give
    // no packet or several, so the loop runs until the encoder wants more input (EAGAIN) or is
    // drained (EOF); another code is a failure.
    bool Send(const AVFrame* frame) {
        if (avcodec_send_frame(codec_, frame) < 0) return false;
        AVPacket* packet = av_packet_alloc();
        bool ok = true;
        int ret;
        while ((ret = avcodec_receive_packet(codec_, packet)) >= 0) {
            // The muxer may pick its own time base when the header is written. If it counts
            // hundredths, tick 3 of the encoder's tenths becomes 30.
            av_packet_rescale_ts(packet, codec_->time_base, stream_->time_base);
            packet->stream_index = stream_->index;
            // After a failed write the remaining packets are still received but no longer written,
            // so the loop ends the usual way and the failure is kept in ok.
            ok = ok && av_interleaved_write_frame(format_, packet) >= 0;
        }
        av_packet_free(&packet);
        return ok && (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF);
    }

    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    int64_t pts_ = 0;
};

class PaletteHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A line captured during an earlier test could otherwise be appended to a report here and
        // spoil the exact texts compared below.
        ClearLastErrorLine();
        ReportLog::Clear();
    }
};

// 200 distinct colours, told apart by their blue byte.
Colour RunColour(int k) { return {static_cast<uint8_t>(k), static_cast<uint8_t>(255 - k), static_cast<uint8_t>(k * 7)}; }

// Two passes over the same six pictures: the first collects their colours into one palette, the
// second maps each picture onto it. The pixels are compared twice, in the PAL8 frames and again
// after the written file is decoded.
TEST_F(PaletteHelperTest, RoundTripThroughARealGif) {
    // 45 x 3 = 135: rows of 136 bytes.
    const int width = 45, height = 30, count = 6;
    std::vector<Picture> run;
    for (int n = 0; n < count; ++n) {
        Picture p(width, height);
        // Picture 0 uses the indices 0 to 44 + 5 * 29 = 189; picture 5 uses 15 to 204, where 200
        // to 204 wrap to 0 to 4. So each picture has 190 colours and the run has all 200: a
        // palette built from the first picture alone would fail the exact comparison.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) p.Set(x, y, RunColour((x + 5 * y + 3 * n) % 200));
        run.push_back(std::move(p));
    }

    auto helper = MakeHelper(width, height);
    ASSERT_EQ(helper->BeginPaletteGen(), 1);
    // PaletteGen returns 0 for a picture it takes as well as for one it refuses, so the return
    // value proves little. That the pictures were taken shows in EndPaletteGen succeeding and in
    // the empty report log at the end.
    for (const auto& p : run) EXPECT_EQ(helper->PaletteGen(p.bytes.data()), 0);
    ASSERT_EQ(helper->EndPaletteGen(), 1);

    const std::string path = testsupport::OutputPath("palette.gif");
    GifWriter gif;
    ASSERT_TRUE(gif.Open(path, width, height));
    ASSERT_EQ(helper->BeginPaletteUse(), 1);
    for (int n = 0; n < count; ++n) {
        AVFrame* out = nullptr;
        // Here too 0 comes back for success and for refusal alike; whether a frame was delivered
        // is told by out, which is why it starts as null for each picture.
        EXPECT_EQ(helper->PaletteUse(run[n].bytes.data(), &out), 0);
        ASSERT_NE(out, nullptr) << "picture " << n << " gave no frame at once";
        EXPECT_EQ(out->format, AV_PIX_FMT_PAL8);
        EXPECT_EQ(out->width, width);
        EXPECT_EQ(out->height, height);
        // No more than 256 colours in the run: every one is in the palette exactly.
        EXPECT_EQ(Mismatches(out, run[n]), 0) << "picture " << n;
        // The frame has to be written before the next PaletteUse, which puts the following picture
        // into the same frame.
        ASSERT_TRUE(gif.Write(out));
    }
    EXPECT_EQ(helper->EndPaletteUse(), 0);
    // The file must be complete and closed before it is opened for reading below.
    ASSERT_TRUE(gif.Finish());
    EXPECT_EQ(ReportLog::Count(), 0u);

    testsupport::MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    EXPECT_EQ(file.FormatName(), "gif");
    ASSERT_EQ(file.Streams().size(), 1u);
    EXPECT_EQ(file.Streams()[0].codecId, AV_CODEC_ID_GIF);
    auto decoded = file.DecodeVideo(0, AV_PIX_FMT_BGR24);
    ASSERT_EQ(decoded.size(), static_cast<size_t>(count));
    for (int n = 0; n < count; ++n) {
        ASSERT_EQ(decoded[n].width, width);
        ASSERT_EQ(decoded[n].height, height);
        // Only the 3 * width visible bytes of a row are compared. The row lengths of the two
        // pictures may differ, and the padding on the source side is garbage.
        int bad = 0;
        for (int y = 0; y < height; ++y)
            bad += !std::equal(run[n].At(0, y), run[n].At(0, y) + 3 * width,
                               decoded[n].planes[0].data() + static_cast<size_t>(y) * decoded[n].linesize[0]);
        EXPECT_EQ(bad, 0) << "rows differing in picture " << n;
    }
}

TEST_F(PaletteHelperTest, TwoHundredFiftySixDistinctColoursFillThePalette) {
    Picture p(16, 16);
    std::set<Colour> colours;
    // Blue is i itself, so the 256 colours differ even though the green value wraps in its cast (i
    // = 85 gives 256, stored as 0). i % 16 and i / 16 visit each pixel of the 16 x 16 picture
    // once.
    for (int i = 0; i < 256; ++i) {
        Colour c{static_cast<uint8_t>(i), static_cast<uint8_t>(i * 3 + 1), static_cast<uint8_t>(255 - i)};
        p.Set(i % 16, i / 16, c);
        colours.insert(c);
    }
    ASSERT_EQ(colours.size(), 256u);

    auto helper = MakeHelper(16, 16);
    ASSERT_EQ(helper->BeginPaletteGen(), 1);
    helper->PaletteGen(p.bytes.data());
    ASSERT_EQ(helper->EndPaletteGen(), 1);
    ASSERT_EQ(helper->BeginPaletteUse(), 1);
    AVFrame* out = nullptr;
    helper->PaletteUse(p.bytes.data(), &out);
    ASSERT_NE(out, nullptr);
    // The entries are compared as a set because their order in the palette does not matter. With
    // 256 entries and 256 colours the sets are equal only if each colour has exactly one entry.
    std::set<Colour> palette;
    for (int i = 0; i < 256; ++i) palette.insert({out->data[1][4 * i], out->data[1][4 * i + 1], out->data[1][4 * i + 2]});
    EXPECT_EQ(palette, colours);  // none kept back for transparency
    EXPECT_EQ(Mismatches(out, p), 0);
    helper->EndPaletteUse();
    EXPECT_EQ(ReportLog::Count(), 0u);
}

TEST_F(PaletteHelperTest, EachUseReplacesTheFrameAndANewPassReplacesThePalette) {
    const Colour red{0, 0, 255}, blue{255, 0, 0}, white{255, 255, 255};
    auto flat = [](Colour a, Colour b) {
        Picture p(8, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) p.Set(x, y, x < 4 ? a : b);
        return p;
    };
    // whiteRed swaps the places of the same two colours, so the palette made from redWhite fits it
    // too. blueWhite needs a colour that palette lacks.
    const Picture redWhite = flat(red, white), whiteRed = flat(white, red), blueWhite = flat(blue, white);
    auto helper = MakeHelper(8, 8);

    ASSERT_EQ(helper->BeginPaletteGen(), 1);
    helper->PaletteGen(redWhite.bytes.data());
    ASSERT_EQ(helper->EndPaletteGen(), 1);
    ASSERT_EQ(helper->BeginPaletteUse(), 1);
    AVFrame* first = nullptr;
    AVFrame* second = nullptr;
    helper->PaletteUse(redWhite.bytes.data(), &first);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Mismatches(first, redWhite), 0);
    // The delivered frame stays the helper's own: after this call first also shows the second
    // picture. A caller has to finish with one frame, or copy it, before asking for the next.
    helper->PaletteUse(whiteRed.bytes.data(), &second);
    ASSERT_EQ(second, first);  // the helper's one frame, now holding the second picture
    EXPECT_EQ(Mismatches(second, whiteRed), 0);
    helper->EndPaletteUse();

    // The same helper starts over without a new Init. Blue can only match exactly below if this
    // pass replaces the red and white palette.
    ASSERT_EQ(helper->BeginPaletteGen(), 1);
    helper->PaletteGen(blueWhite.bytes.data());
    ASSERT_EQ(helper->EndPaletteGen(), 1);
    ASSERT_EQ(helper->BeginPaletteUse(), 1);
    AVFrame* out = nullptr;
    helper->PaletteUse(blueWhite.bytes.data(), &out);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Mismatches(out, blueWhite), 0);
    helper->EndPaletteUse();
    EXPECT_EQ(ReportLog::Count(), 0u);
}

// ---- misuse ----

struct Misuse {
    std::string name;
    std::function<void(IFFMpegPaletteHelper*, const uint8_t* picture)> run;  // checks results itself
    // Compared as a whole and in order, so a missing, extra or swapped report fails the case. An
    // empty list means the calls must stay quiet.
    std::vector<std::wstring> reports;
};

// Makes the test framework print the case's name in its messages instead of the raw bytes of the
// struct.
std::ostream& operator<<(std::ostream& os, const Misuse& m) { return os << m.name; }

// A generated palette, for the cases that need one.
void Generate(IFFMpegPaletteHelper* h, const uint8_t* picture) {
    // A failed ASSERT leaves only this function, not the test that called it; the caller goes on
    // with no palette and fails at its own checks.
    ASSERT_EQ(h->BeginPaletteGen(), 1);
    h->PaletteGen(picture);
    ASSERT_EQ(h->EndPaletteGen(), 1);
}

// A marker to compare with, never to be dereferenced. If out still holds it after a refused call,
// PaletteUse did not write to it at all; starting from null could not tell that apart from null
// being stored.
AVFrame* const kUntouched = reinterpret_cast<AVFrame*>(0x1);

// Each case gets a helper already initialised for 12 x 10 pictures and one picture of that size.
// The lambda makes the calls and checks their results; the reports are left for the test to
// compare.
std::vector<Misuse> MisuseCases() {
    const std::wstring noGen = L"EndPaletteGen: no generation pass (BeginPaletteGen first) (error=0)";
    const std::wstring noUse = L"PaletteUse: no use pass (BeginPaletteUse first) (error=0)";
    const std::wstring nullArgs = L"PaletteUse: bgr24 or out is nullptr (error=0)";
    return {
        {"EndWithoutBegin", [](IFFMpegPaletteHelper* h, const uint8_t*) { EXPECT_EQ(h->EndPaletteGen(), 0); },
         {noGen}},
        {"EndTwice",
         [](IFFMpegPaletteHelper* h, const uint8_t* p) {
             Generate(h, p);
             EXPECT_EQ(h->EndPaletteGen(), 0);
         },
         {noGen}},
        {"NoFramesFed",
         [](IFFMpegPaletteHelper* h, const uint8_t*) {
             ASSERT_EQ(h->BeginPaletteGen(), 1);
             EXPECT_EQ(h->EndPaletteGen(), 0);
         },
         {L"EndPaletteGen: no picture was fed (error=0)"}},
        {"GenBeforeBegin", [](IFFMpegPaletteHelper* h, const uint8_t* p) { EXPECT_EQ(h->PaletteGen(p), 0); },
         {L"PaletteGen: no generation pass (BeginPaletteGen first) (error=0)"}},
        {"GenNullPicture",
         [](IFFMpegPaletteHelper* h, const uint8_t*) {
             ASSERT_EQ(h->BeginPaletteGen(), 1);
             EXPECT_EQ(h->PaletteGen(nullptr), 0);
             EXPECT_EQ(h->EndPaletteGen(), 0);  // the NULL picture was not fed
         },
         {L"PaletteGen: bgr24 is nullptr (error=0)", L"EndPaletteGen: no picture was fed (error=0)"}},
        {"UseWithoutPalette",
         [](IFFMpegPaletteHelper* h, const uint8_t* p) {
             // Beginning a use pass without a palette succeeds. The lack of one is reported when
             // the first picture arrives.
             ASSERT_EQ(h->BeginPaletteUse(), 1);
             AVFrame* out = kUntouched;
             EXPECT_EQ(h->PaletteUse(p, &out), 0);
             EXPECT_EQ(out, kUntouched);
         },
         {L"PaletteUse: no palette (EndPaletteGen first) (error=0)"}},
        {"UseBeforeBegin",
         [](IFFMpegPaletteHelper* h, const uint8_t* p) {
             // With a palette ready, the missing Begin is the only thing wrong, so the report must
             // name the pass and not the palette.
             Generate(h, p);
             AVFrame* out = kUntouched;
             EXPECT_EQ(h->PaletteUse(p, &out), 0);
             EXPECT_EQ(out, kUntouched);
         },
         {noUse}},
        {"UseAfterEndPaletteUse",
         [](IFFMpegPaletteHelper* h, const uint8_t* p) {
             Generate(h, p);
             ASSERT_EQ(h->BeginPaletteUse(), 1);
             AVFrame* out = nullptr;
             h->PaletteUse(p, &out);
             ASSERT_NE(out, nullptr);
             EXPECT_EQ(h->EndPaletteUse(), 0);
             // out held a real frame, so the marker is put back before the refused call.
             out = kUntouched;
             EXPECT_EQ(h->PaletteUse(p, &out), 0);
             EXPECT_EQ(out, kUntouched);
             // The palette went with the pass: a new use pass has none.
             ASSERT_EQ(h->BeginPaletteUse(), 1);
             EXPECT_EQ(h->PaletteUse(p, &out), 0);
         },
         {noUse, L"PaletteUse: no palette (EndPaletteGen first) (error=0)"}},
        {"UseNullArguments",
         [](IFFMpegPaletteHelper* h, const uint8_t* p) {
             Generate(h, p);
             ASSERT_EQ(h->BeginPaletteUse(), 1);
             AVFrame* out = kUntouched;
             EXPECT_EQ(h->PaletteUse(nullptr, &out), 0);
             EXPECT_EQ(out, kUntouched);
             EXPECT_EQ(h->PaletteUse(p, nullptr), 0);
             // Nothing was pushed: the palette still goes in with the next picture.
             out = nullptr;
             h->PaletteUse(p, &out);
             EXPECT_NE(out, nullptr);
         },
         {nullArgs, nullArgs}},
        {"GenDuringUseIsRefused",
         [](IFFMpegPaletteHelper* h, const uint8_t* p) {
             // Generate has closed its generation pass, and opening a use pass does not open
             // another. Both generation calls must therefore be refused without disturbing the
             // palette or the use pass.
             Generate(h, p);
             ASSERT_EQ(h->BeginPaletteUse(), 1);
             EXPECT_EQ(h->PaletteGen(p), 0);
             EXPECT_EQ(h->EndPaletteGen(), 0);
             AVFrame* out = nullptr;  // the use pass is intact
             h->PaletteUse(p, &out);
             EXPECT_NE(out, nullptr);
         },
         {L"PaletteGen: no generation pass (BeginPaletteGen first) (error=0)", noGen}},
        {"EndUseWithoutBeginIsQuiet",
         [](IFFMpegPaletteHelper* h, const uint8_t*) { EXPECT_EQ(h->EndPaletteUse(), 0); }, {}},
        {"BeginTwiceRestartsThePass",
         [](IFFMpegPaletteHelper* h, const uint8_t* p) {
             ASSERT_EQ(h->BeginPaletteGen(), 1);
             h->PaletteGen(p);
             // Beginning again is accepted without a report and drops the picture fed before.
             ASSERT_EQ(h->BeginPaletteGen(), 1);
             EXPECT_EQ(h->EndPaletteGen(), 0);  // the new pass has no picture yet
         },
         {L"EndPaletteGen: no picture was fed (error=0)"}},
        {"ReleasedMidPass",  // Release frees what the passes hold
         [](IFFMpegPaletteHelper* h, const uint8_t* p) {
             Generate(h, p);
             ASSERT_EQ(h->BeginPaletteUse(), 1);
             AVFrame* out = nullptr;
             h->PaletteUse(p, &out);
             // The use pass is left open on purpose: the test's reference to the helper goes away
             // after this returns, so Release meets a pass that still holds its palette and frame.
             ASSERT_NE(out, nullptr);
         },
         {}},
    };
}

class PaletteHelperMisuse : public PaletteHelperTest, public ::testing::WithParamInterface<Misuse> {};

TEST_P(PaletteHelperMisuse, RefusesWithAReport) {
    Picture picture(12, 10);
    // Blue takes 12 values up to 220 and red 10 values up to 225, so nothing wraps and the 120
    // colours fit in one palette.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) picture.Set(x, y, {static_cast<uint8_t>(20 * x), 90, static_cast<uint8_t>(25 * y)});
    auto helper = MakeHelper(12, 10);
    // A failed ASSERT inside the case ends only the lambda, so the reports are still compared
    // afterwards.
    GetParam().run(helper.get(), picture.bytes.data());
    auto reports = ReportLog::Take();
    // Narrow text prints readably when the comparison fails.
    std::vector<std::string> got, want;
    for (const auto& r : reports) got.push_back(Narrow(r));
    for (const auto& r : GetParam().reports) want.push_back(Narrow(r));
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Table, PaletteHelperMisuse, ::testing::ValuesIn(MisuseCases()),
                         [](const auto& info) { return info.param.name; });

// ---- a new size during a pass ----

// Left half red, right half white: colours that a palette of any such picture holds.
Picture Halves(int width, int height) {
    Picture p(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p.Set(x, y, x < width / 2 ? Colour{0, 0, 255} : Colour{255, 255, 255});
    return p;
}

std::vector<std::string> Texts(const std::vector<std::wstring>& reports) {
    std::vector<std::string> texts;
    for (const auto& r : reports) texts.push_back(Narrow(r));
    return texts;
}

// Each row of the table changes at least one dimension. An Init with equal sizes follows another
// rule, checked by SameSizeInitKeepsThePass.
struct Resize {
    std::string name;
    bool usePass;         // the pass under way: use, or generation
    int fromW, fromH;     // size of Init and of the pass
    int toW, toH;         // size of the second Init
};

std::ostream& operator<<(std::ostream& os, const Resize& r) { return os << r.name; }

class PaletteHelperResize : public PaletteHelperTest, public ::testing::WithParamInterface<Resize> {};

// The pass under way ends with the new size, so no picture of the new size is read
// at the old one (each picture sits in memory that ends with its last byte); the next
// pass begins at the new size, with the palette kept.
TEST_P(PaletteHelperResize, NewSizeEndsThePassUnderWay) {
    const Resize& r = GetParam();
    const Picture before = Halves(r.fromW, r.fromH);
    const Picture after = Halves(r.toW, r.toH);
    // Holds exactly the bytes of the new size. In the shrinking cases a read at the old size would
    // want 5760 * 1080 = 6220800 bytes where only 192 * 48 = 9216 exist, and would run into the
    // inaccessible page instead of passing unnoticed.
    const testsupport::GuardedBuffer host(after.bytes);
    ASSERT_NE(host.data(), nullptr);

    auto helper = MakeHelper(r.fromW, r.fromH);
    // In the use cases this palette, made at the old size, is the one that must survive Init and
    // serve the pass at the end. The generation cases build a new one there.
    Generate(helper.get(), before.bytes.data());
    AVFrame* out = nullptr;
    if (r.usePass) {
        ASSERT_EQ(helper->BeginPaletteUse(), 1);
        helper->PaletteUse(before.bytes.data(), &out);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->width, r.fromW);
    } else {
        // This pass is not ended, so that Init finds it under way.
        ASSERT_EQ(helper->BeginPaletteGen(), 1);
        helper->PaletteGen(before.bytes.data());
    }
    // Nothing may be reported yet, so that the texts taken next come from Init alone.
    ASSERT_EQ(ReportLog::Count(), 0u);

    // Init succeeds although it ends the pass; the host learns of the ended pass only through the
    // report.
    EXPECT_EQ(helper->Init(ReportLog::Callback, r.toW, r.toH), 1);
    // For UsePassShrinks this reads "Init: the palette use pass of 1920x1080 pictures ends: the
    // size is now 64x48 (error=0)".
    const std::string ended = "Init: the palette " + std::string(r.usePass ? "use" : "generation") + " pass of " +
                              std::to_string(r.fromW) + "x" + std::to_string(r.fromH) +
                              " pictures ends: the size is now " + std::to_string(r.toW) + "x" +
                              std::to_string(r.toH) + " (error=0)";
    EXPECT_EQ(Texts(ReportLog::Take()), std::vector<std::string>{ended});

    // The ended pass takes no more pictures.
    if (r.usePass) {
        out = kUntouched;
        EXPECT_EQ(helper->PaletteUse(host.data(), &out), 0);
        EXPECT_EQ(out, kUntouched);
        EXPECT_EQ(Texts(ReportLog::Take()),
                  std::vector<std::string>{"PaletteUse: no use pass (BeginPaletteUse first) (error=0)"});
    } else {
        EXPECT_EQ(helper->PaletteGen(host.data()), 0);
        EXPECT_EQ(helper->EndPaletteGen(), 0);
        EXPECT_EQ(Texts(ReportLog::Take()),
                  (std::vector<std::string>{"PaletteGen: no generation pass (BeginPaletteGen first) (error=0)",
                                            "EndPaletteGen: no generation pass (BeginPaletteGen first) (error=0)"}));
        // A generation pass at the new size.
        ASSERT_EQ(helper->BeginPaletteGen(), 1);
        EXPECT_EQ(helper->PaletteGen(host.data()), 0);
        ASSERT_EQ(helper->EndPaletteGen(), 1);
    }

    // A use pass at the new size maps the host's picture exactly.
    ASSERT_EQ(helper->BeginPaletteUse(), 1);
    // The palette goes in with the first picture of a pass; the other two show that the mapping
    // holds without it being fed again.
    for (int n = 0; n < 3; ++n) {
        out = nullptr;
        EXPECT_EQ(helper->PaletteUse(host.data(), &out), 0);
        ASSERT_NE(out, nullptr) << n;
        EXPECT_EQ(out->format, AV_PIX_FMT_PAL8);
        EXPECT_EQ(out->width, r.toW);
        EXPECT_EQ(out->height, r.toH);
        EXPECT_EQ(Mismatches(out, after), 0) << n;
    }
    EXPECT_EQ(helper->EndPaletteUse(), 0);
    EXPECT_EQ(ReportLog::Count(), 0u);
}

// The last two rows are small changes: 62 pixels make rows of 188 bytes instead of 192, and 47
// rows are one fewer than 48. Either picture has 9024 bytes, just 192 short of the old 9216, so
// even a slight overrun is caught.
INSTANTIATE_TEST_SUITE_P(Table, PaletteHelperResize,
                         ::testing::Values(Resize{"UsePassShrinks", true, 1920, 1080, 64, 48},
                                           Resize{"GenerationPassShrinks", false, 1920, 1080, 64, 48},
                                           Resize{"UsePassGrows", true, 64, 48, 1920, 1080},
                                           Resize{"GenerationPassGrows", false, 64, 48, 1920, 1080},
                                           Resize{"UsePassNarrower", true, 64, 48, 62, 48},
                                           Resize{"GenerationPassShorter", false, 64, 48, 64, 47}),
                         [](const auto& info) { return info.param.name; });

// Init again at the same size (a new callback, say) leaves the pass as it was.
TEST_F(PaletteHelperTest, SameSizeInitKeepsThePass) {
    const Picture picture = Halves(64, 48);
    auto helper = MakeHelper(64, 48);
    ASSERT_EQ(helper->BeginPaletteGen(), 1);
    helper->PaletteGen(picture.bytes.data());
    // If this ended or restarted the pass, EndPaletteGen would refuse, as no picture would have
    // been fed.
    EXPECT_EQ(helper->Init(ReportLog::Callback, 64, 48), 1);
    ASSERT_EQ(helper->EndPaletteGen(), 1);
    ASSERT_EQ(helper->BeginPaletteUse(), 1);
    AVFrame* out = nullptr;
    helper->PaletteUse(picture.bytes.data(), &out);
    // The same check with a use pass open: if Init ended it, the next PaletteUse would refuse and
    // leave out null.
    EXPECT_EQ(helper->Init(ReportLog::Callback, 64, 48), 1);
    ASSERT_NE(out, nullptr);
    out = nullptr;
    helper->PaletteUse(picture.bytes.data(), &out);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Mismatches(out, picture), 0);
    helper->EndPaletteUse();
    EXPECT_EQ(ReportLog::Count(), 0u);
}

// A size the media library refuses fails Begin with the filter's report and leaves no pass.
TEST_F(PaletteHelperTest, RefusedSizeFailsBeginWithAReport) {
    // Init itself takes 0 x 0, as MakeHelper expects it to succeed; the refusal comes only from
    // BeginPaletteGen.
    auto helper = MakeHelper(0, 0);
    EXPECT_EQ(helper->BeginPaletteGen(), 0);
    auto reports = ReportLog::Take();
    ASSERT_EQ(reports.size(), 1u);
    // rfind with position 0 can match only at the start, so this checks the prefix. The rest of
    // the text is not fixed here and is shown on failure.
    EXPECT_EQ(reports[0].rfind(L"BeginPaletteGen: Failed to ", 0), 0u) << Narrow(reports[0]);
    // The picture is null as well as the pass being absent, yet just one report may come.
    EXPECT_EQ(helper->PaletteGen(nullptr), 0);
    EXPECT_EQ(ReportLog::Take().size(), 1u);  // "no generation pass"
}

}  // namespace
