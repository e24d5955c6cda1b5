// The IVF frame reader against VP8 and VP9 files made by the ffmpeg command (libvpx),
// checked with ffprobe, libavformat and the media library's decoders, and against
// crafted and cut files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/MediaFile.h"
#include "ToolsFileTest.h"
#include "msdk/common/ErrorTextStream.h"
#include "msdk/tools/io/CIVFFrameReader.h"

namespace fs = std::filesystem;

namespace {

using toolstest::Bytes;
using toolstest::Line;
using toolstest::Pattern;

// A bitstream over a buffer of its own.
struct Buffer {
    // Starts with nothing pending and filled with 0xEE, so bytes the reader failed to write stand
    // out. As bs.Data points into the vector, a Buffer must not be copied or have its vector
    // resized.
    explicit Buffer(size_t size) : bytes(size, 0xEE) {
        bs.Data = bytes.data();
        bs.MaxLength = static_cast<mfxU32>(size);
    }
    // Copies the pending range, so the result stays valid when the next read overwrites the
    // buffer.
    Bytes Pending() const { return Bytes(bs.Data + bs.DataOffset, bs.Data + bs.DataOffset + bs.DataLength); }
    // Acts as a consumer that takes everything. The offset moves to the end of the data and the
    // space is not free until the reader moves the empty remainder to the front on its next call.
    void Consume() {
        bs.DataOffset += bs.DataLength;
        bs.DataLength = 0;
    }
    Bytes bytes;
    mfxBitstream bs{};
};

// Writes the low byte first, as IVF stores its numbers: 25 in four bytes becomes 19 00 00 00 in
// hex.
void PutLE(Bytes& out, uint64_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) out.push_back(static_cast<mfxU8>(value >> (8 * i)));
}

// A crafted IVF file: the header, `extra` bytes up to header_len, then the frames.
Bytes IvfFile(const std::vector<Bytes>& frames, mfxU16 headerLen = 32, const char* codec = "VP80",
              const char* signature = "DKIF") {
    // The signature and the codec must have at least four characters, since exactly four are
    // copied. The fields written from here on add up to 32 bytes, whatever headerLen says: a
    // smaller value changes the field alone, a larger one adds filler before the first frame.
    Bytes file(signature, signature + 4);
    PutLE(file, 0, 2);
    PutLE(file, headerLen, 2);
    file.insert(file.end(), codec, codec + 4);
    PutLE(file, 64, 2);
    PutLE(file, 48, 2);
    PutLE(file, 25, 4);
    PutLE(file, 1, 4);
    PutLE(file, frames.size(), 4);
    PutLE(file, 0, 4);
    while (file.size() < headerLen) file.push_back(0xAB);
    uint64_t pts = 0;
    for (const Bytes& frame : frames) {
        // Each frame record is a 12-byte header, made of a 4-byte size and an 8-byte timestamp,
        // followed by the data. The size doesn't include those 12 bytes.
        PutLE(file, frame.size(), 4);
        PutLE(file, pts++, 8);
        file.insert(file.end(), frame.begin(), frame.end());
    }
    return file;
}

// Decodes the frames in order with the media library's decoder; the number of
// pictures, or -1 when a frame was refused.
int DecodedPictures(AVCodecID codecId, const std::vector<Bytes>& frames) {
    const AVCodec* codec = avcodec_find_decoder(codecId);
    if (codec == nullptr) return -1;
    // avcodec_free_context wants the address of a pointer, so the deleter passes that of its own
    // parameter.
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> ctx(avcodec_alloc_context3(codec), [](AVCodecContext* c) {
        avcodec_free_context(&c);
    });
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return -1;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int pictures = 0;
    bool ok = true;
    const auto drain = [&]() {
        while (avcodec_receive_frame(ctx.get(), frame) == 0) ++pictures;
    };
    for (const Bytes& data : frames) {
        av_new_packet(packet, static_cast<int>(data.size()));
        std::copy(data.begin(), data.end(), packet->data);
        // Once a packet is refused, ok stays false and the short circuit sends no more, so the
        // result is -1 even if earlier frames gave pictures.
        ok = ok && avcodec_send_packet(ctx.get(), packet) == 0;
        av_packet_unref(packet);
        // Taking the pictures after each packet keeps the decoder able to accept the next; a
        // decoder whose output is not fetched may refuse input.
        drain();
    }
    // A null packet tells the decoder that the stream has ended, which makes it hand out pictures
    // it still holds. Without it the count could fall short.
    avcodec_send_packet(ctx.get(), nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    return ok ? pictures : -1;
}

class IvfReaderTest : public toolstest::ToolsFileTest {
protected:
    IvfReaderTest() : ToolsFileTest("ivf_reader") {}
    // 12 frames of ffmpeg's test pattern through `encoder`, alternate reference frames on.
    std::string Encode(const std::string& leaf, const std::string& encoder) {
        const std::string path = (dir_ / leaf).string();
        const std::string command =
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 12 -c:v " + encoder +
            " -b:v 200k -auto-alt-ref 1 -lag-in-frames 8 -f ivf '" + path + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }
    static std::vector<size_t> ProbeSizes(const std::string& path) {
        // The csv option drops the section name, so each output line is a bare number that stoul
        // can read.
        const std::string command = "ffprobe -v error -show_entries packet=size -of csv=p=0 '" + path + "'";
        std::vector<size_t> sizes;
        FILE* pipe = popen(command.c_str(), "r");
        // An empty list stands for a probe that didn't start; the caller's check for 12 sizes then
        // fails.
        if (pipe == nullptr) return sizes;
        char line[64];
        while (std::fgets(line, sizeof(line), pipe) != nullptr) sizes.push_back(std::stoul(line));
        pclose(pipe);
        return sizes;
    }

    // Every frame the reader delivers into a buffer of `size` bytes, each consumed
    // before the next call, up to the first status other than 0.
    static std::vector<Bytes> ReadAll(CIVFFrameReader& reader, size_t size, mfxStatus& last) {
        Buffer buffer(size);
        std::vector<Bytes> frames;
        // The status that ended the loop goes back through last, so callers can tell the end of
        // the file from a real failure.
        while ((last = reader.ReadNextFrame(&buffer.bs)) == MFX_ERR_NONE) {
            EXPECT_EQ(buffer.bs.DataFlag, MFX_BITSTREAM_COMPLETE_FRAME);
            EXPECT_EQ(buffer.bs.DataOffset, 0u);
            frames.push_back(buffer.Pending());
            // Without this, the next frame would be placed behind this one and Pending would
            // return both.
            buffer.Consume();
        }
        return frames;
    }
};

}  // namespace

// Compares the reader with two independent sources, ffprobe for the sizes and the media file for
// the bytes, and then decodes the frames to show that they are complete. The second part checks
// that frames are joined behind pending data.
TEST_F(IvfReaderTest, LibvpxFramesMatchFfprobeAndDecode) {
    struct Case {
        const char* encoder;
        AVCodecID codec;
    };
    for (const Case& c : {Case{"libvpx", AV_CODEC_ID_VP8}, Case{"libvpx-vp9", AV_CODEC_ID_VP9}}) {
        SCOPED_TRACE(c.encoder);
        const std::string path = Encode(std::string(c.encoder) + ".ivf", c.encoder);
        const std::vector<size_t> probed = ProbeSizes(path);
        ASSERT_EQ(probed.size(), 12u);
        testsupport::MediaFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();

        CIVFFrameReader reader;
        ASSERT_EQ(reader.Init(fs::path(path).wstring().c_str()), MFX_ERR_NONE);
        mfxStatus last = MFX_ERR_NONE;
        const std::vector<Bytes> frames = ReadAll(reader, 1 << 16, last);
        EXPECT_EQ(last, MFX_ERR_MORE_DATA);  // the file ends right after its last frame
        ASSERT_EQ(frames.size(), probed.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].size(), probed[i]) << "frame " << i;
            EXPECT_EQ(frames[i], file.Packets()[i].data) << "frame " << i;
        }
        EXPECT_EQ(DecodedPictures(c.codec, frames), 12);

        // Back to the first frame: pending data stays in front of the frames read behind it.
        reader.Reset();
        Buffer buffer(1 << 16);
        ASSERT_EQ(reader.ReadNextFrame(&buffer.bs), MFX_ERR_NONE);
        buffer.bs.DataOffset = 3;  // the consumer took three bytes
        buffer.bs.DataLength -= 3;
        ASSERT_EQ(reader.ReadNextFrame(&buffer.bs), MFX_ERR_NONE);
        // What must remain is the first frame without its first three bytes, directly followed by
        // the second, with no IVF record header between them.
        Bytes expected(frames[0].begin() + 3, frames[0].end());
        expected.insert(expected.end(), frames[1].begin(), frames[1].end());
        EXPECT_EQ(buffer.bs.DataOffset, 0u);
        EXPECT_EQ(buffer.Pending(), expected);
    }
}

TEST_F(IvfReaderTest, HeaderChecks) {
    const std::vector<Bytes> frames = {Pattern(10, 1), Pattern(3, 2)};
    struct Case {
        const char* name;
        Bytes file;
        mfxStatus init;
        std::wstring text;  // the lines of Init
    };
    const std::wstring f = L"CIVFFrameReader::Init";
    Bytes shortHeader = IvfFile(frames);
    // One byte less than the fixed header, so it can't be read in full.
    shortHeader.resize(31);
    // Refusals for the codec leave no error text, while those for the signature and the header
    // length log the failed check. With a length of 20 or 0 the file still has all 32 header
    // bytes, so the field alone causes the refusal.
    const Case cases[] = {
        {"vp8", IvfFile(frames), MFX_ERR_NONE, L""},
        {"vp9", IvfFile(frames, 32, "VP90"), MFX_ERR_NONE, L""},
        {"longer header", IvfFile(frames, 40), MFX_ERR_NONE, L""},  // 8 bytes skipped
        {"other codec", IvfFile(frames, 32, "AV01"), MFX_ERR_UNSUPPORTED, L""},
        {"vp8 with a space", IvfFile(frames, 32, "VP8 "), MFX_ERR_UNSUPPORTED, L""},
        {"signature", IvfFile(frames, 32, "VP80", "DKIG"), MFX_ERR_UNSUPPORTED,
         Line(L"MFX_ERR_UNSUPPORTED(-3)", f, L"m_hdr.dkif!=MFX_MAKEFOURCC('D','K','I','F') error")},
        {"header length 20", IvfFile(frames, 20), MFX_ERR_UNSUPPORTED,
         Line(L"MFX_ERR_UNSUPPORTED(-3)", f, L"m_hdr.header_len<32 error")},
        {"header length 0", IvfFile(frames, 0), MFX_ERR_UNSUPPORTED,
         Line(L"MFX_ERR_UNSUPPORTED(-3)", f, L"m_hdr.header_len<32 error")},
        {"31 bytes", shortHeader, MFX_ERR_MORE_DATA, L""},
        {"empty", Bytes(), MFX_ERR_MORE_DATA, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CIVFFrameReader reader;
        EXPECT_EQ(reader.Init(WriteFile("h.ivf", c.file).c_str()), c.init);
        EXPECT_EQ(ErrorTextStream::Text(), c.text);
        ErrorTextStream::Empty();
        if (c.init != MFX_ERR_NONE) continue;
        mfxStatus last = MFX_ERR_NONE;
        // Both frames fit the 64-byte buffer. For the 40-byte header this also shows that reading
        // starts at the announced length: from byte 32 on, the filler would be taken for a frame
        // record.
        EXPECT_EQ(ReadAll(reader, 64, last), frames);
        EXPECT_EQ(last, MFX_ERR_MORE_DATA);
    }

    // A header announcing more than the file holds: no frame, no failure.
    Bytes announced = IvfFile({Pattern(10, 1)}, 60000);
    // The header says 60000 but the file ends at 100, so the first frame would lie beyond its end.
    // Init accepts this because the 32 bytes it needs are there; the read then reports the end of
    // the data.
    announced.resize(100);
    CIVFFrameReader reader;
    EXPECT_EQ(reader.Init(WriteFile("long.ivf", announced).c_str()), MFX_ERR_NONE);
    Buffer buffer(64);
    EXPECT_EQ(reader.ReadNextFrame(&buffer.bs), MFX_ERR_MORE_DATA);
}

// A frame that doesn't fit must stay next in line, so that the caller can come back with a larger
// buffer. The reader therefore has to return to the start of the record after it has read the
// size.
TEST_F(IvfReaderTest, OversizedFrameIsReadAgainWithMoreRoom) {
    const std::vector<Bytes> frames = {Pattern(5000, 1), Pattern(100, 2)};
    CIVFFrameReader reader;
    ASSERT_EQ(reader.Init(WriteFile("big.ivf", IvfFile(frames)).c_str()), MFX_ERR_NONE);

    // 4096 free bytes after the 8 pending ones move to the front.
    Buffer small(4104);
    small.bs.DataOffset = 100;
    small.bs.DataLength = 8;
    // The second attempt shows that the refused frame was not skipped and that the pending bytes,
    // already at the front by then, are kept again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(reader.ReadNextFrame(&small.bs), MFX_ERR_NOT_ENOUGH_BUFFER);
        EXPECT_EQ(small.bs.DataOffset, 0u);
        EXPECT_EQ(small.bs.DataLength, 8u);
    }
    // A buffer exactly the frame's size takes it, then the next frame.
    Buffer exact(5000);
    // The same reader goes on with another buffer: its position in the file doesn't depend on the
    // bitstream passed in.
    ASSERT_EQ(reader.ReadNextFrame(&exact.bs), MFX_ERR_NONE);
    EXPECT_EQ(exact.Pending(), frames[0]);
    EXPECT_EQ(reader.ReadNextFrame(&exact.bs), MFX_ERR_NOT_ENOUGH_BUFFER);  // no room left behind it
    exact.Consume();
    ASSERT_EQ(reader.ReadNextFrame(&exact.bs), MFX_ERR_NONE);
    EXPECT_EQ(exact.Pending(), frames[1]);
    EXPECT_EQ(reader.ReadNextFrame(&exact.bs), MFX_ERR_MORE_DATA);

    // Pending bytes beyond the buffer's size leave no room rather than a wrapped one.
    reader.Reset();
    Buffer inconsistent(16);
    inconsistent.bs.DataLength = 16;
    // MaxLength is below DataLength, and 8 - 16 in unsigned 32 bits is 4294967288, which would
    // pass as ample room. The storage really has 16 bytes, so the pending data itself is valid
    // memory.
    inconsistent.bs.MaxLength = 8;
    EXPECT_EQ(reader.ReadNextFrame(&inconsistent.bs), MFX_ERR_NOT_ENOUGH_BUFFER);
}

// Cuts an encoded file at each possible length and expects exactly the frames that are whole up to
// there, without a partial frame and with the plain end-of-data status.
TEST_F(IvfReaderTest, FilesCutAtEveryByte) {
    const std::string path = Encode("cut.ivf", "libvpx");
    const Bytes whole = Contents("cut.ivf");
    std::vector<size_t> ends;  // where each frame record ends
    for (size_t at = 32; at + 12 <= whole.size();) {
        // The size is put together from its low byte up. The top byte is widened before the shift
        // because, as an int, a value of 128 or more shifted by 24 would reach the sign bit.
        const size_t size = whole[at] | whole[at + 1] << 8 | whole[at + 2] << 16 | size_t{whole[at + 3]} << 24;
        at += 12 + size;
        ends.push_back(at);
    }
    // The walk must end exactly at the end of the file; otherwise the expected counts below would
    // rest on wrong borders.
    ASSERT_EQ(ends.back(), whole.size());

    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        CIVFFrameReader reader;
        const mfxStatus init = reader.Init(WriteFile("part.ivf", Bytes(whole.begin(), whole.begin() + cut)).c_str());
        if (cut < 32) {
            EXPECT_EQ(init, MFX_ERR_MORE_DATA);
            continue;
        }
        ASSERT_EQ(init, MFX_ERR_NONE);
        mfxStatus last = MFX_ERR_NONE;
        const std::vector<Bytes> frames = ReadAll(reader, 1 << 16, last);
        EXPECT_EQ(last, MFX_ERR_MORE_DATA);
        size_t complete = 0;
        while (complete < ends.size() && ends[complete] <= cut) ++complete;
        // A frame counts from the cut at which its last byte is present. With a first frame of 100
        // bytes its record ends at 32 + 12 + 100 = 144: a cut at 143 gives no frame, one at 144
        // gives one.
        EXPECT_EQ(frames.size(), complete);
    }
}

TEST_F(IvfReaderTest, CallFailures) {
    CIVFFrameReader reader;
    Buffer buffer(64);
    EXPECT_EQ(reader.ReadNextFrame(&buffer.bs), MFX_ERR_NOT_INITIALIZED);  // never opened
    // A failed open leaves two entries: the check in CSmplBitstreamReader::Init, then the report
    // of CIVFFrameReader::Init that the call failed. Five failing calls thus make seven entries.
    EXPECT_EQ(reader.Init(nullptr), MFX_ERR_NULL_PTR);
    EXPECT_EQ(reader.Init(Path("absent.ivf").c_str()), MFX_ERR_NULL_PTR);
    ASSERT_EQ(reader.Init(WriteFile("a.ivf", IvfFile({Pattern(4, 1)})).c_str()), MFX_ERR_NONE);
    EXPECT_EQ(reader.ReadNextFrame(nullptr), MFX_ERR_NULL_PTR);
    reader.Close();
    // Close brings back the state before Init, with the same status and text as for a reader that
    // was never opened.
    EXPECT_EQ(reader.ReadNextFrame(&buffer.bs), MFX_ERR_NOT_INITIALIZED);
    reader.Reset();  // nothing without a file

    const std::wstring r = L"CIVFFrameReader::ReadNextFrame", i = L"CIVFFrameReader::Init",
                       b = L"CSmplBitstreamReader::Init";
    // Set in a field of the base fixture and not compared here. The entries follow the order of
    // the calls, and the Reset above adds none.
    expectedText_ = Line(L"MFX_ERR_NOT_INITIALIZED(-8)", r, L"false==m_bInited error") +
                    Line(L"MFX_ERR_NULL_PTR(-2)", b, L"strFileName pointer is NULL") +
                    Line(L"MFX_ERR_NULL_PTR(-2)", i, L"CSmplBitstreamReader::Init failed") +
                    Line(L"MFX_ERR_NULL_PTR(-2)", b, L"m_fSource pointer is NULL") +
                    Line(L"MFX_ERR_NULL_PTR(-2)", i, L"CSmplBitstreamReader::Init failed") +
                    Line(L"MFX_ERR_NULL_PTR(-2)", r, L"pBS pointer is NULL") +
                    Line(L"MFX_ERR_NOT_INITIALIZED(-8)", r, L"false==m_bInited error");
}
