// The encoder instance as a host on the other side of the binary interface sees it:
// the shared library is loaded by path, the factory is taken by name, and every slot
// is called through a table of function pointers laid out here, by index, with the
// open-parameter block written byte by byte at its offsets. None of the library's
// interface headers is used, so a slot moved or a field shifted there shows here.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "support/MediaFile.h"
#include "support/ReportLog.h"

using testsupport::MediaFile;
using testsupport::Narrow;
using testsupport::OutputPath;
using testsupport::ReportLog;

namespace {

struct HostGuid {
    uint32_t data1;
    uint16_t data2, data3;
    uint8_t data4[8];
};
struct HostPlanes {
    uint8_t* data[8];
    int linesize[8];
};
using HostCallback = void (*)(const wchar_t*);

// The 22 slots in the host's order; each takes the object first.
namespace slot {
using QueryInterface = int32_t (*)(void*, const HostGuid*, void**);
using AddRef = uint32_t (*)(void*);
using Release = uint32_t (*)(void*);
using Open = int (*)(void*, HostCallback, const char*, const uint8_t*);
using Close = void (*)(void*);
using EncodeImage = int (*)(void*, int, uint8_t*);
using WritePacket = int (*)(void*, int, const uint8_t*, int, int);
using EncodeAVFrame = int (*)(void*, int, AVFrame*);
using EncodePlanes = int (*)(void*, int, const HostPlanes*);
using WriteAudio = int (*)(void*, const uint8_t*, int);
using WriteAudioPlanar = int (*)(void*, const uint8_t*, const uint8_t*, int);
using GetSourceBuffer = uint8_t* (*)(void*);
using GetAudioMs = uint32_t (*)(void*);
using SetMaxAudioMs = void (*)(void*, uint32_t);
using GetAudioStreamFormat = void (*)(void*, int*, int*, int*);
using GetBytesWritten = int64_t (*)(void*);
using AllocFrame = AVFrame* (*)(void*, int, int);
using FreeFrame = void (*)(void*, AVFrame*);
using ImageConv = int (*)(void*, const uint8_t*, AVFrame*, int, int, int, int, int, int, int, int, int);
using FlipImage = int (*)(void*, uint8_t*, uint8_t*, int, int, int, int, int, int);
using ProbeEncoder = int (*)(void*, int, int*);
using GetVideoFrameCount = uint32_t (*)(void*);
}  // namespace slot

// The object as the host holds it: a pointer to its table of slots.
class HostView {
public:
    explicit HostView(void* object) : object_(object), table_(*static_cast<void***>(object)) {}
    void* object() const { return object_; }
    template <class Fn, class... Args>
    auto Call(int index, Args... args) const {
        return reinterpret_cast<Fn>(table_[index])(object_, args...);
    }

private:
    void* object_;
    void** table_;
};

// The open-parameter block: 163 bytes, little-endian, no padding.
class HostBlock {
public:
    HostBlock() { std::memset(bytes_, 0, sizeof bytes_); }
    void U8(int offset, uint8_t v) { bytes_[offset] = v; }
    void U16(int offset, uint16_t v) { std::memcpy(bytes_ + offset, &v, 2); }
    void U32(int offset, uint32_t v) { std::memcpy(bytes_ + offset, &v, 4); }
    const uint8_t* data() const { return bytes_; }

private:
    uint8_t bytes_[163];
};

constexpr int kWidth = 64, kHeight = 48, kRate = 25;

// MPEG-4 video at 64 x 48 and AAC audio fed as 16-bit stereo at 44100 Hz.
HostBlock RecordingBlock() {
    HostBlock b;
    b.U32(0, kWidth);    // srcWidth
    b.U32(4, kHeight);   // srcHeight
    b.U32(8, kWidth);    // dstWidth
    b.U32(12, kHeight);  // dstHeight
    b.U32(20, kRate);    // frameRate
    b.U32(24, 4);        // videoQuality
    b.U32(28, 1);        // keyFrameSeconds
    b.U32(32, 0);        // videoCodecId: MPEG-4
    b.U32(36, 0);        // audioCodecId: AAC
    b.U8(48, 1);         // audioEnabled
    b.U8(49, 1);         // audioInputMode: interleaved PCM
    b.U16(50, 1);        // wFormatTag: PCM
    b.U16(52, 2);        // nChannels
    b.U32(54, 44100);    // nSamplesPerSec
    b.U32(58, 176400);   // nAvgBytesPerSec
    b.U16(62, 4);        // nBlockAlign
    b.U16(64, 16);       // wBitsPerSample
    b.U32(68, 128);      // audioBitrateKbps
    b.U32(72, 44100);    // audioSampleRate
    b.U32(76, 1);        // threadCount
    return b;
}

class SlotTable : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = dlopen(TOVIMAR_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << dlerror();
        auto create = reinterpret_cast<void (*)(void**)>(dlsym(module_, "CreateTovimarInstance"));
        ASSERT_NE(create, nullptr);
        void* object = nullptr;
        create(&object);
        ASSERT_NE(object, nullptr);
        host_ = std::make_unique<HostView>(object);
        ReportLog::Clear();
    }
    // The library stays loaded, as in a host process.
    void* module_ = nullptr;
    std::unique_ptr<HostView> host_;
};

TEST_F(SlotTable, EverySlotDoesItsOwnJob) {
    const HostView& t = *host_;
    const std::string path = OutputPath("slots.mp4");

    // 0 to 2: the IUnknown slots.
    HostGuid iid{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    void* out = &out;
    EXPECT_EQ(t.Call<slot::QueryInterface>(0, &iid, &out), static_cast<int32_t>(0x80004002u));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(t.Call<slot::AddRef>(1), 0u);
    EXPECT_EQ(t.Call<slot::Release>(2), 0u);

    // 11 before a file is open: no source picture.
    EXPECT_EQ(t.Call<slot::GetSourceBuffer>(11), nullptr);
    // 3: Open.
    const HostBlock block = RecordingBlock();
    ASSERT_EQ(t.Call<slot::Open>(3, &ReportLog::Callback, path.c_str(), block.data()), 1);
    EXPECT_EQ(ReportLog::Count(), 0u);
    // 13 before any audio: a limit of 600 ms.
    t.Call<slot::SetMaxAudioMs>(13, 600u);

    // 11 and 5: draw into the source picture, then encode it.
    uint8_t* source = t.Call<slot::GetSourceBuffer>(11);
    ASSERT_NE(source, nullptr);
    const int stride = (kWidth * 3 + 3) & ~3;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth * 3; ++x) source[y * stride + x] = static_cast<uint8_t>(x + y);
    EXPECT_EQ(t.Call<slot::EncodeImage>(5, 0, static_cast<uint8_t*>(nullptr)), 1);
    EXPECT_EQ(t.Call<slot::GetVideoFrameCount>(21), 1u);

    // 8: planes of the host.
    std::vector<uint8_t> y(kWidth * kHeight, 100), u(kWidth * kHeight / 4, 90), v(kWidth * kHeight / 4, 160);
    HostPlanes planes{};
    planes.data[0] = y.data();
    planes.data[1] = u.data();
    planes.data[2] = v.data();
    planes.linesize[0] = kWidth;
    planes.linesize[1] = planes.linesize[2] = kWidth / 2;
    EXPECT_EQ(t.Call<slot::EncodePlanes>(8, 1, static_cast<const HostPlanes*>(&planes)), 1);

    // 16, 18, 7, 17: a frame of the library's, filled by the conversion, encoded, freed.
    AVFrame* frame = t.Call<slot::AllocFrame>(16, kWidth, kHeight);
    ASSERT_NE(frame, nullptr);
    std::vector<uint8_t> bgr(static_cast<size_t>(stride) * kHeight, 200);
    EXPECT_EQ(t.Call<slot::ImageConv>(18, static_cast<const uint8_t*>(bgr.data()), frame, kWidth, kHeight, kWidth,
                                      kHeight, stride, 0, 3, 0, 0),
              1);
    EXPECT_NEAR(frame->data[0][0], 188, 2);  // grey 200 in studio range
    EXPECT_EQ(t.Call<slot::EncodeAVFrame>(7, 2, frame), 1);
    t.Call<slot::FreeFrame>(17, frame);
    EXPECT_EQ(t.Call<slot::GetVideoFrameCount>(21), 3u);

    // 6: packets of the host's own go only to a copy-mode file.
    const uint8_t packet[8] = {0, 0, 1, 0xb6, 0, 0, 0, 0};
    EXPECT_EQ(t.Call<slot::WritePacket>(6, 3, packet, 8, 1), 0);

    // 14: the planar format the audio encoder takes.
    int channels = 0, sampleFormat = -1, sampleRate = 0;
    t.Call<slot::GetAudioStreamFormat>(14, &channels, &sampleFormat, &sampleRate);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(sampleFormat, 8);  // AV_SAMPLE_FMT_FLTP
    EXPECT_EQ(sampleRate, 44100);

    // 9 and 12: one second of interleaved audio in blocks of 100 ms, held to the
    // 600 ms limit (the calls past it succeed, the audio is dropped).
    std::vector<int16_t> pcm(4410 * 2, 1000);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(t.Call<slot::WriteAudio>(9, reinterpret_cast<const uint8_t*>(pcm.data()),
                                           static_cast<int>(pcm.size() * 2)),
                  1);
    EXPECT_EQ(t.Call<slot::GetAudioMs>(12), 600u);

    // 19: a 3 x 2 BGR24 picture flipped in place swaps its rows.
    uint8_t picture[2][12] = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}, {11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0}};
    EXPECT_EQ(t.Call<slot::FlipImage>(19, &picture[0][0], static_cast<uint8_t*>(nullptr), 3, 2, 3, 0, 12, 12), 1);
    EXPECT_EQ(picture[0][0], 11);
    EXPECT_EQ(picture[1][8], 9);

    // 20: an unknown engine is no engine.
    int ok = 7;
    EXPECT_EQ(t.Call<slot::ProbeEncoder>(20, 99, &ok), 0);
    EXPECT_EQ(ok, 0);

    // 15 and 4: bytes written so far, then Close; afterwards the feeding slots refuse.
    EXPECT_GT(t.Call<slot::GetBytesWritten>(15), 0);
    t.Call<slot::Close>(4);
    EXPECT_EQ(ReportLog::Count(), 0u) << Narrow(ReportLog::Take().at(0));
    const std::vector<uint8_t> left(4096), right(4096);
    EXPECT_EQ(t.Call<slot::WriteAudioPlanar>(10, left.data(), right.data(), 8192), 0);
    EXPECT_EQ(t.Call<slot::WriteAudio>(9, reinterpret_cast<const uint8_t*>(pcm.data()), 4096), 0);
    EXPECT_EQ(t.Call<slot::GetSourceBuffer>(11), nullptr);

    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    ASSERT_EQ(file.Streams().size(), 2u);
    EXPECT_EQ(file.Streams()[0].codecId, AV_CODEC_ID_MPEG4);
    EXPECT_EQ(file.Streams()[0].width, kWidth);
    EXPECT_EQ(file.Streams()[1].codecId, AV_CODEC_ID_AAC);
    EXPECT_EQ(file.PacketsOf(0).size(), 3u);
    EXPECT_NEAR(file.StreamSeconds(1), 0.6, 0.05);
}

// 10: planar audio, in a file opened for it (audioInputMode other than 1).
TEST_F(SlotTable, PlanarAudioSlot) {
    const HostView& t = *host_;
    const std::string path = OutputPath("planar.m4a");
    HostBlock block = RecordingBlock();
    block.U32(32, static_cast<uint32_t>(-1));  // no video
    block.U8(49, 0);                           // planes in the stream's format
    ASSERT_EQ(t.Call<slot::Open>(3, &ReportLog::Callback, path.c_str(), block.data()), 1);
    std::vector<float> left(44100, 0.25f), right(44100, -0.25f);
    EXPECT_EQ(t.Call<slot::WriteAudioPlanar>(10, reinterpret_cast<const uint8_t*>(left.data()),
                                             reinterpret_cast<const uint8_t*>(right.data()),
                                             static_cast<int>(left.size() * 8)),
              1);
    EXPECT_NEAR(t.Call<slot::GetAudioMs>(12), 1000u, 1);
    t.Call<slot::Close>(4);
    EXPECT_EQ(ReportLog::Count(), 0u);
    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    ASSERT_EQ(file.Streams().size(), 1u);
    EXPECT_EQ(file.Streams()[0].codecId, AV_CODEC_ID_AAC);
    EXPECT_NEAR(file.StreamSeconds(0), 1.0, 0.05);
}

}  // namespace
