// The JPEG frame reader and marker search against streams made by the ffmpeg command
// (-f mjpeg), checked with ffprobe and the media library's decoder, and against
// crafted and cut streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "ToolsFileTest.h"
#include "msdk/common/ErrorTextStream.h"
#include "msdk/tools/h264/CH264FrameReader.h"
#include "msdk/tools/io/JpegFrameReader.h"

namespace fs = std::filesystem;

namespace {

using toolstest::Bytes;
using toolstest::Line;
using toolstest::Pattern;

// A bitstream over a buffer of its own; `pending` bytes at `offset`.
struct Buffer {
    // The bytes around `pending` hold 0xEE, which is no part of a marker, so stray bytes cannot
    // form one by chance. The copy has no bounds check: offset plus the pending size must fit in
    // `size`. bs.Data points into `bytes`, so a copied Buffer would still refer to the storage of
    // the original.
    explicit Buffer(size_t size, const Bytes& pending = {}, mfxU32 offset = 0) : bytes(size, 0xEE) {
        std::copy(pending.begin(), pending.end(), bytes.begin() + offset);
        bs.Data = bytes.data();
        bs.MaxLength = static_cast<mfxU32>(size);
        bs.DataOffset = offset;
        bs.DataLength = static_cast<mfxU32>(pending.size());
    }
    Bytes Pending() const { return Bytes(bs.Data + bs.DataOffset, bs.Data + bs.DataOffset + bs.DataLength); }
    Bytes bytes;
    mfxBitstream bs{};
};

// Body bytes are taken modulo 200, so they stay below 0xD8 (216), 0xD9 (217) and 0xFF (255): the
// only markers are the two at the ends. The result is body + 4 bytes long; Picture(50, 1) has 54
// bytes and its body begins 1, 8, 15. That is enough for the marker search, but not for a decoder.
Bytes Picture(size_t body, int seed) {
    Bytes picture = {0xFF, 0xD8};
    for (size_t i = 0; i < body; ++i) picture.push_back(static_cast<mfxU8>((i * 7 + static_cast<size_t>(seed)) % 200));
    picture.insert(picture.end(), {0xFF, 0xD9});
    return picture;
}

Bytes Join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The number of pictures the media library's JPEG decoder makes of the pictures, or
// -1 when it refused one.
int DecodedPictures(const std::vector<Bytes>& pictures, int& width, int& height) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> ctx(avcodec_alloc_context3(codec), [](AVCodecContext* c) {
        avcodec_free_context(&c);
    });
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return -1;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int decoded = 0;
    bool ok = true;
    for (const Bytes& data : pictures) {
        // The packet gets a buffer of its own because the decoder needs padding behind the data,
        // which av_new_packet allocates and a plain vector lacks.
        av_new_packet(packet, static_cast<int>(data.size()));
        std::copy(data.begin(), data.end(), packet->data);
        // Once a picture is refused, `ok` stays false and the short circuit sends no further ones.
        // The loop still runs on, and each packet's buffer is released before the next is
        // allocated.
        ok = ok && avcodec_send_packet(ctx.get(), packet) == 0;
        av_packet_unref(packet);
        // Frames are collected right after each packet and no flush follows the last one, so only
        // pictures that come out without delay are counted. With no frame decoded, width and
        // height keep the caller's values.
        while (avcodec_receive_frame(ctx.get(), frame) == 0) {
            ++decoded;
            width = frame->width;
            height = frame->height;
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    return ok ? decoded : -1;
}

class JpegReaderTest : public toolstest::ToolsFileTest {
protected:
    JpegReaderTest() : ToolsFileTest("jpeg_reader") {}
    std::string Encode(const std::string& leaf, int frames) {
        const std::string path = (dir_ / leaf).string();
        const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v " +
                                    std::to_string(frames) + " -f mjpeg '" + path + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }
    static std::vector<size_t> ProbeSizes(const std::string& path) {
        const std::string command = "ffprobe -v error -f mjpeg -show_entries packet=size -of csv=p=0 '" + path + "'";
        std::vector<size_t> sizes;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return sizes;
        char line[64];
        while (std::fgets(line, sizeof(line), pipe) != nullptr) sizes.push_back(std::stoul(line));
        pclose(pipe);
        return sizes;
    }

    // A consumer: each complete picture is taken from the buffer (up to and with its
    // end marker) before the next call; stops at the first status other than 0.
    static std::vector<Bytes> ReadAll(CSmplBitstreamReader& reader, Buffer& buffer, mfxStatus& last) {
        std::vector<Bytes> pictures;
        while ((last = ReadJpegFrame(&reader, &buffer.bs)) == MFX_ERR_NONE) {
            EXPECT_EQ(buffer.bs.DataFlag, MFX_BITSTREAM_COMPLETE_FRAME);
            // Both positions count from DataOffset. The end marker is looked for from the start
            // marker on, so an end marker among the bytes before the picture is not taken for its
            // end.
            const mfxU32 start = FindJpegMarker(&buffer.bs, 0, kJpegStartOfImage);
            const mfxU32 end = FindJpegMarker(&buffer.bs, start, kJpegEndOfImage);
            EXPECT_NE(start, kJpegMarkerNotFound);
            EXPECT_NE(end, kJpegMarkerNotFound);
            // Without this, the not-found value would be used as an offset below. `last` is then
            // still MFX_ERR_NONE, which callers that expect MFX_ERR_MORE_DATA notice.
            if (start == kJpegMarkerNotFound || end == kJpegMarkerNotFound) break;
            const mfxU8* data = buffer.bs.Data + buffer.bs.DataOffset;
            // `end` is the position of the marker's FF, hence the two bytes more: for a 54-byte
            // picture at the start of the data, `end` is 52 and 54 bytes are taken.
            pictures.emplace_back(data + start, data + end + 2);
            // Offset and length change by the same amount, so the end of the valid data stays
            // where it is. Bytes before the start marker are dropped along with the picture.
            buffer.bs.DataOffset += end + 2;
            buffer.bs.DataLength -= end + 2;
        }
        return pictures;
    }
};

}  // namespace

TEST_F(JpegReaderTest, MjpegPicturesMatchFfprobeAndDecode) {
    const std::string path = Encode("in.mjpeg", 6);
    const std::vector<size_t> probed = ProbeSizes(path);
    // Encode only records a failed command and ProbeSizes returns an empty list when it has no
    // pipe, so this is where such a failure stops the test.
    ASSERT_EQ(probed.size(), 6u);
    const Bytes file = Contents("in.mjpeg");
    size_t largest = 0;
    for (size_t size : probed) largest = std::max(largest, size);

    // A buffer for the whole stream, one that splits pictures across reads (the
    // picture already pending moves to the front), and one just large enough for the
    // largest picture.
    for (size_t size : {size_t{1} << 20, largest * 3 / 2, largest}) {
        SCOPED_TRACE(size);
        CSmplBitstreamReader reader;
        ASSERT_EQ(reader.Init(fs::path(path).wstring().c_str()), MFX_ERR_NONE);
        Buffer buffer(size);
        mfxStatus last = MFX_ERR_NONE;
        const std::vector<Bytes> pictures = ReadAll(reader, buffer, last);
        EXPECT_EQ(last, MFX_ERR_MORE_DATA);
        EXPECT_EQ(buffer.bs.DataLength, 0u);
        ASSERT_EQ(pictures.size(), probed.size());
        // Walks the file by the probed sizes, so the pictures must follow one another without a
        // gap as well as match in content.
        size_t offset = 0;
        for (size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_EQ(pictures[i].size(), probed[i]) << "picture " << i;
            EXPECT_EQ(pictures[i], Bytes(file.begin() + offset, file.begin() + offset + probed[i]));
            offset += probed[i];
        }
        int width = 0, height = 0;
        EXPECT_EQ(DecodedPictures(pictures, width, height), 6);
        EXPECT_EQ(width, 64);
        EXPECT_EQ(height, 48);
    }

    // A derived reader is read through its plain bitstream reading.
    CH264FrameReader derived;
    ASSERT_EQ(derived.Init(fs::path(path).wstring().c_str()), MFX_ERR_NONE);
    Buffer buffer(1 << 16);
    mfxStatus last = MFX_ERR_NONE;
    EXPECT_EQ(ReadAll(derived, buffer, last).size(), 6u);
}

TEST_F(JpegReaderTest, CompleteAndIncompletePictures) {
    // `a` has 54 bytes and `b` has 74, 128 together: with the 100-byte buffer below, `b` cannot be
    // complete after the first fill, and with the 60-byte one `b` does not fit although `a` would.
    const Bytes a = Picture(50, 1), b = Picture(70, 2);
    CSmplBitstreamReader closed;  // any read from it would fail with a line

    // A picture already in the buffer: no read.
    Buffer held(256, Join({a, b}), 9);
    EXPECT_EQ(ReadJpegFrame(&closed, &held.bs), MFX_ERR_NONE);
    EXPECT_EQ(held.bs.DataOffset, 9u);
    EXPECT_EQ(held.Pending(), Join({a, b}));

    struct Case {
        const char* name;
        Bytes stream;
        size_t buffer;
        std::vector<Bytes> pictures;
    };
    Bytes cut = b;
    cut.resize(cut.size() - 1);  // a lone FF at the end
    const Bytes noise = Bytes(30, 0x11);
    const Case cases[] = {
        {"two pictures", Join({a, b}), 256, {a, b}},
        {"bytes before and between", Join({noise, a, noise, b, noise}), 256, {a, b}},
        {"split across reads", Join({a, b}), 100, {a, b}},
        {"end marker missing", Join({a, cut}), 256, {a}},
        {"no start marker", Join({noise, noise}), 256, {}},
        {"end marker only", Bytes{0xFF, 0xD9, 0xFF, 0xD9}, 256, {}},
        {"picture larger than the buffer", Join({b, a}), 60, {}},
        {"empty", Bytes(), 256, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSmplBitstreamReader reader;
        ASSERT_EQ(reader.Init(WriteFile("s.mjpeg", c.stream).c_str()), MFX_ERR_NONE);
        Buffer buffer(c.buffer);
        mfxStatus last = MFX_ERR_NONE;
        EXPECT_EQ(ReadAll(reader, buffer, last), c.pictures);
        EXPECT_EQ(last, MFX_ERR_MORE_DATA);
        EXPECT_LE(buffer.bs.DataOffset + buffer.bs.DataLength, buffer.bs.MaxLength);
    }

    // A read that fails before a start marker is found ends the search with its status.
    Buffer empty(64, Bytes{1, 2, 3}, 5);
    // The closed reader shows when a read is attempted: here there is no start marker, and below
    // there is one without an end marker, so both calls must go on to the reader and return its
    // status.
    EXPECT_EQ(ReadJpegFrame(&closed, &empty.bs), MFX_ERR_NOT_INITIALIZED);
    Buffer started(64, Bytes{0xFF, 0xD8, 1, 2}, 5);
    EXPECT_EQ(ReadJpegFrame(&closed, &started.bs), MFX_ERR_NOT_INITIALIZED);
    EXPECT_EQ(ReadJpegFrame(nullptr, &started.bs), MFX_ERR_NULL_PTR);
    EXPECT_EQ(ReadJpegFrame(&closed, nullptr), MFX_ERR_NULL_PTR);

    const std::wstring read = L"CSmplBitstreamReader::ReadNextFrame";
    // One line for each of the four failing calls, in call order. The ends with MFX_ERR_MORE_DATA
    // are not listed, nor is the call on `held`, which needs no read.
    expectedText_ = Line(L"MFX_ERR_NOT_INITIALIZED(-8)", read, L"false==m_bInited error") +
                    Line(L"MFX_ERR_NOT_INITIALIZED(-8)", read, L"false==m_bInited error") +
                    Line(L"MFX_ERR_NULL_PTR(-2)", L"ReadJpegFrame", L"reader pointer is NULL") +
                    Line(L"MFX_ERR_NULL_PTR(-2)", L"ReadJpegFrame", L"bitstream pointer is NULL");
}

TEST_F(JpegReaderTest, MarkerPositionsCountFromThePendingData) {
    struct Case {
        const char* name;
        Bytes pending;
        mfxU32 offset, start;
        mfxU16 marker;
        mfxU32 found;
    };
    const Bytes tail = {1, 2, 3, 0xFF, 0xD9};
    // In `tail` the FF is at 3 and the D9 at 4, so a start of 3 still finds the marker and 4 does
    // not. In FF FF D8 the first FF is no match, and the search must go on at 1. A start of
    // 0xFFFFFFFE plus 2 wraps to 0 in 32 bits, so a bounds check on such a sum would let it
    // through.
    const Case cases[] = {
        {"last two bytes", tail, 0, 0, kJpegEndOfImage, 3},
        {"after an offset", tail, 40, 0, kJpegEndOfImage, 3},
        {"from the marker itself", tail, 7, 3, kJpegEndOfImage, 3},
        {"start past the marker", tail, 0, 4, kJpegEndOfImage, kJpegMarkerNotFound},
        {"lone FF at the end", Bytes{1, 0xFF, 0xD8, 0xFF}, 0, 0, kJpegEndOfImage, kJpegMarkerNotFound},
        {"FF FF D8", Bytes{0xFF, 0xFF, 0xD8}, 3, 0, kJpegStartOfImage, 1},
        {"start beyond the data", tail, 0, 100, kJpegEndOfImage, kJpegMarkerNotFound},
        {"start near the top of the range", tail, 0, 0xFFFFFFFE, kJpegEndOfImage, kJpegMarkerNotFound},
        {"no pending bytes", Bytes(), 10, 0, kJpegEndOfImage, kJpegMarkerNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer buffer(64, c.pending, c.offset);
        // The byte behind the pending data would complete an end marker.
        buffer.bytes[c.offset + c.pending.size()] = 0xD9;
        // A result of 3 for the lone FF would mean that the search read the D9 placed behind the
        // pending data.
        EXPECT_EQ(FindJpegMarker(&buffer.bs, c.start, c.marker), c.found);
    }
    EXPECT_EQ(FindJpegMarker(nullptr, 0, kJpegEndOfImage), kJpegMarkerNotFound);
}
