// A careless or hostile host: frames and planes that do not fit the encoder, a full
// disk, an Open without Close, copy mode into a container that cannot name the codec,
// a scaler that cannot be made, samples that are not finite and odd input rates.
// Every case ends in a report or a good file, never in a crash or a lost track.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "Tovimar.h"
#include "support/GuardedBuffer.h"
#include "support/InstanceTest.h"
#include "support/MediaFile.h"
#include "support/Recording.h"
#include "support/ReportLog.h"

using namespace TovimarInterface;
using testsupport::Bgr24Stride;
using testsupport::FourCC;
using testsupport::kRepeatPicture;
using testsupport::MakeParams;
using testsupport::MediaFile;
using testsupport::OutputPath;
using testsupport::ReportLog;
using testsupport::StereoTone;
using testsupport::TestPicture;

namespace {

// The tests drive one encoder through Open, encode calls and Close, then reopen the written file
// with MediaFile and count what can be decoded. Reports() is compared as a whole text after each
// step, so a case that expects an empty string also proves that reports of earlier cases are gone
// and that nothing new was said.
class HostileHost : public testsupport::InstanceTest {
protected:
    // Source and target size are set alike, so a plain call needs no scaling, and there is no
    // audio track. Tests that want the scaler change srcWidth and srcHeight afterwards and leave
    // the target size as it is.
    TovimarOpenParams Video(int codec, int width, int height) {
        TovimarOpenParams p = MakeParams(codec, AUDIO_CODEC_NONE, false);
        p.srcWidth = p.dstWidth = static_cast<uint32_t>(width);
        p.srcHeight = p.dstHeight = static_cast<uint32_t>(height);
        return p;
    }
};

// A YUV420P picture of the host's own, in planes it owns.
struct HostPlanes {
    // Row steps are rounded up to 16 bytes. A 320 pixel wide picture gets steps of 320, 160 and
    // 160 and so has no padding, which the row step cases below count on.
    HostPlanes(int width, int height) { av_image_alloc(data, linesize, width, height, AV_PIX_FMT_YUV420P, 16); }
    // av_image_alloc makes one block and points the planes into it, so freeing the first plane
    // releases all of them. The other pointers must not be freed on their own.
    ~HostPlanes() { av_freep(&data[0]); }
    uint8_t* data[4] = {nullptr};
    int linesize[4] = {0};
};

// The file stays open through all cases. A refused frame must cost neither the recording nor a
// picture: two of the seven cases fit, so two pictures must be decoded at the end.
TEST_F(HostileHost, EncodeAVFrameTakesOnlyFramesOfTheEncodersSizeAndFormat) {
    std::string path = OutputPath("frames.avi");
    TovimarOpenParams p = Video(VIDEO_CODEC_MPEG4, 320, 240);
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    struct Case {
        const char* name;
        int width, height;
        void (*change)(AVFrame*);  // what the host did to the frame after AllocFrame
        const char* report;        // empty: the frame is encoded
    };
    // Fitting frames stand between and after the refused ones, which shows that a refusal leaves
    // the encoder usable. A wrong size or format gives error -22, which is EINVAL. A short row
    // step is caught by a separate check with error 0: half of 320 pixels needs 160 chroma bytes,
    // and 100 are offered.
    const Case cases[] = {
        {"smaller", 16, 16, nullptr,
         "EncodeAVFrame: the frame is 16x16 yuv420p, the encoder takes 320x240 yuv420p (error=-22)\n"},
        {"fewer rows", 320, 16, nullptr,
         "EncodeAVFrame: the frame is 320x16 yuv420p, the encoder takes 320x240 yuv420p (error=-22)\n"},
        {"fitting", 320, 240, nullptr, ""},
        {"another format", 320, 240, [](AVFrame* f) { f->format = AV_PIX_FMT_NV12; },
         "EncodeAVFrame: the frame is 320x240 nv12, the encoder takes 320x240 yuv420p (error=-22)\n"},
        {"size cleared", 320, 240, [](AVFrame* f) { f->width = f->height = 0; },
         "EncodeAVFrame: the frame is 0x0 yuv420p, the encoder takes 320x240 yuv420p (error=-22)\n"},
        {"short chroma rows", 320, 240, [](AVFrame* f) { f->linesize[1] = 100; },
         "EncodeAVFrame: plane 1 has a row step of 100 bytes, its rows need 160 (error=0)\n"},
        {"fitting again", 320, 240, nullptr, ""},
    };
    // Doubles as the number of the next picture. It moves on only when a frame was taken, so the
    // accepted pictures are numbered 0 and 1 without a gap.
    int encoded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AVFrame* frame = t->AllocFrame(c.width, c.height);
        ASSERT_NE(frame, nullptr);
        // The planes are filled before the host's change is applied, because afterwards width,
        // height or linesize may no longer describe the memory that was allocated. Chroma planes
        // have half the rows, 120 for a height of 240.
        for (int i = 0; i < 3; ++i)
            std::memset(frame->data[i], 100, static_cast<size_t>(frame->linesize[i]) * (i ? c.height / 2 : c.height));
        // Only the description of the frame is altered here; its memory stays as AllocFrame made
        // it.
        if (c.change) c.change(frame);
        const bool fits = c.report[0] == '\0';
        EXPECT_EQ(t->EncodeAVFrame(encoded, frame), fits ? 1 : 0);
        EXPECT_EQ(Reports(), c.report);
        if (fits) ++encoded;
        // The frame still belongs to the caller after EncodeAVFrame, whether it was encoded or
        // refused, so it is given back in both cases.
        t->FreeFrame(frame);
    }
    // The file has to be finished before it is read back; the picture count below is only
    // meaningful after Close.
    t->Close();
    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    EXPECT_EQ(file.DecodeVideo(0).size(), static_cast<size_t>(encoded));
}

// The planes stay the same memory throughout; only the steps and pointers handed over change. The
// limits for 320x240 are 320 bytes for luma and 160 for each chroma plane.
TEST_F(HostileHost, EncodePlanesRefusesRowStepsShorterThanThePlanesRows) {
    std::string path = OutputPath("planes.avi");
    TovimarOpenParams p = Video(VIDEO_CODEC_MPEG4, 320, 240);
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    HostPlanes host(320, 240);
    for (int i = 0; i < 3; ++i) std::memset(host.data[i], 90, static_cast<size_t>(host.linesize[i]) * (i ? 120 : 240));
    struct Case {
        const char* name;
        int plane, linesize;  // plane -1: as allocated; linesize INT_MIN: the plane is NULL
        const char* report;
    };
    // 319 and 159 are one byte short and must be refused, while 160 for a chroma plane is just
    // enough and must pass. The check is therefore for shorter than the row, not for shorter or
    // equal.
    const Case cases[] = {
        {"as allocated", -1, 0, ""},
        {"luma step 0", 0, 0, "EncodePlanes: plane 0 has a row step of 0 bytes, its rows need 320 (error=0)\n"},
        {"luma step one short", 0, 319, "EncodePlanes: plane 0 has a row step of 319 bytes, its rows need 320 (error=0)\n"},
        {"chroma step 100", 1, 100, "EncodePlanes: plane 1 has a row step of 100 bytes, its rows need 160 (error=0)\n"},
        {"chroma step 159", 2, 159, "EncodePlanes: plane 2 has a row step of 159 bytes, its rows need 160 (error=0)\n"},
        {"chroma plane missing", 2, std::numeric_limits<int>::min(), "EncodePlanes: plane 2 is NULL (error=0)\n"},
        {"rows exactly as long as the picture", 1, 160, ""},
    };
    int encoded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoPlanes planes{};
        // Every case starts from the host's real planes again, so a step or pointer spoiled by one
        // case does not reach the next. The fourth entry is unused by YUV420P and is copied as
        // NULL with step 0.
        for (int i = 0; i < 4; ++i) {
            planes.data[i] = host.data[i];
            planes.linesize[i] = host.linesize[i];
        }
        if (c.plane >= 0) {
            // The marker value has to be told apart first, otherwise it would be handed over as a
            // row step instead of removing the plane.
            if (c.linesize == std::numeric_limits<int>::min())
                planes.data[c.plane] = nullptr;
            else
                planes.linesize[c.plane] = c.linesize;
        }
        const bool fits = c.report[0] == '\0';
        EXPECT_EQ(t->EncodePlanes(encoded, &planes), fits ? 1 : 0);
        EXPECT_EQ(Reports(), c.report);
        if (fits) ++encoded;
    }
    // A picture stored bottom-up: the first row last, negative row steps.
    VideoPlanes flipped{};
    // Each pointer goes to the start of the last stored row, for luma 320 * 239 = 76480 bytes in,
    // for chroma 160 * 119 = 19040. Adding the negative step then walks back to the first row
    // without leaving the plane. The row check must go by the length of the step, since -320 is
    // less than 320 yet long enough.
    for (int i = 0; i < 3; ++i) {
        const int rows = i ? 120 : 240;
        flipped.data[i] = host.data[i] + static_cast<ptrdiff_t>(host.linesize[i]) * (rows - 1);
        flipped.linesize[i] = -host.linesize[i];
    }
    // The flipped picture takes the next free number and is counted too: two accepted cases and
    // this one make three pictures to decode.
    EXPECT_EQ(t->EncodePlanes(encoded++, &flipped), 1) << Reports();
    t->Close();
    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    EXPECT_EQ(file.DecodeVideo(0).size(), static_cast<size_t>(encoded));
}

// Writing onto a full device: /dev/full under a name whose extension picks the container.
TEST_F(HostileHost, AFullDiskIsReportedNotTakenForARecording) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // The error may surface in Open, when the header reaches the device, or only later, when
    // buffered data is written out. Both courses are accepted below, each with its own expected
    // report.
    for (const char* name : {"full.avi", "full.mkv"}) {
        SCOPED_TRACE(name);
        std::string path = OutputPath(name);
        // A link or file left by an earlier run has to go first, because create_symlink fails on a
        // name that exists.
        std::filesystem::remove(path);
        std::filesystem::create_symlink("/dev/full", path);
        TovimarOpenParams p = MakeParams(VIDEO_CODEC_MPEG4, AUDIO_CODEC_MP3, true);
        p.videoQuality = 2;
        const int opened = t->Open(ReportLog::Callback, path.c_str(), &p);
        // The fixed seed gives the same noise in each run. Noise compresses badly, so the
        // recording grows large enough for writes to reach the device inside the loop and not only
        // in Close.
        std::mt19937 noise(7);
        int failedCalls = 0;
        if (opened == 1) {
            // 44100 / 25 = 1764 sample frames, or 40 ms of sound for each picture. The tone holds
            // interleaved 16-bit stereo, so its size in bytes is twice its number of samples: 3528
            // samples, 7056 bytes.
            const auto tone = StereoTone(44100 / 25, 44100, 440, 660);
            for (int i = 0; i < 60; ++i) {
                auto picture = TestPicture(160, 120, i);
                // Only the lower six bits can flip, so a byte changes by at most 63 and the
                // picture keeps its coarse shape under the noise.
                for (auto& b : picture) b = static_cast<uint8_t>(b ^ (noise() & 0x3F));
                if (t->EncodeImage(i, picture.data()) != 1) ++failedCalls;
                if (t->WriteAudio(reinterpret_cast<const uint8_t*>(tone.data()), static_cast<int>(tone.size() * 2)) != 1)
                    ++failedCalls;
            }
        }
        // Close is called after a failed Open as well, so it has to cope with an instance that has
        // no file open.
        t->Close();
        const std::string reports = Reports();
        // No space left on the device: the host hears it.
        EXPECT_NE(reports.find("(error=-28)"), std::string::npos) << reports;
        // With a file that did open, failures must show twice: in the return value of at least one
        // encode or audio call, and in the trailer report from Close. A host that checks only one
        // of them still learns of the full disk.
        if (opened == 1) {
            EXPECT_GT(failedCalls, 0);
            EXPECT_NE(reports.find("Failed to av_write_trailer (error=-28)"), std::string::npos) << reports;
        } else {
            EXPECT_NE(reports.find("failed to avformat_write_header (error=-28)"), std::string::npos) << reports;
        }
        // This removes the link itself; the device it points to is not followed.
        std::filesystem::remove(path);
    }
}

// Both files must come out complete although Close is called once. An Open that merely dropped the
// previous recording would leave first.mp4 without its index.
TEST_F(HostileHost, OpenWithoutCloseFinishesTheOpenFileFirst) {
    const std::string first = OutputPath("first.mp4"), second = OutputPath("second.mp4");
    TovimarOpenParams p = MakeParams(VIDEO_CODEC_MPEG4, AUDIO_CODEC_AAC, true);
    const auto tone = StereoTone(44100 / 25, 44100, 440, 660);
    for (const std::string& path : {first, second}) {
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
        // Ten pictures go with ten tones of 1764 sample frames: 17640 / 44100 = 0.4 seconds, the
        // audio length expected below. The tolerance of 0.05 s covers about two AAC frames of 1024
        // samples.
        for (int i = 0; i < 10; ++i) {
            auto picture = TestPicture(160, 120, i);
            ASSERT_EQ(t->EncodeImage(i, picture.data()), 1);
            ASSERT_EQ(t->WriteAudio(reinterpret_cast<const uint8_t*>(tone.data()), static_cast<int>(tone.size() * 2)), 1);
        }
        // No Close after the first file: the second Open finishes it.
    }
    t->Close();
    // Finishing the first file on the way is normal work and must not be reported as an error.
    EXPECT_EQ(ReportLog::Count(), 0u) << Reports();
    for (const std::string& path : {first, second}) {
        SCOPED_TRACE(path);
        MediaFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();  // an MP4 without its index cannot be opened
        EXPECT_EQ(file.DecodeVideo(0).size(), 10u);
        EXPECT_NEAR(file.StreamSeconds(1), 0.4, 0.05);
    }
}

TEST_F(HostileHost, CopyModeRefusesAFourCCTheContainerNamesNoCodecFor) {
    struct Case {
        const char* file;
        const char* fourcc;
        const char* report;  // empty: Open succeeds
    };
    // The tag is written with its first letter in the lowest byte: 'H' is 0x48 and '4' is 0x34, so
    // H264 becomes 0x34363248. The same tag is refused for copy.ts and taken for copy.avi, so the
    // answer depends on the container and not on the tag alone.
    const Case cases[] = {
        {"copy.ts", "H264", "Copy mode: the mpegts container has no video codec for codecTag 0x34363248 ('H264') (error=0)\n"},
        {"copy.avi", "ZZZZ", "Copy mode: the avi container has no video codec for codecTag 0x5A5A5A5A ('ZZZZ') (error=0)\n"},
        {"copy.avi", "H264", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.fourcc);
        std::string path = OutputPath(c.file);
        TovimarOpenParams p = MakeParams(VIDEO_CODEC_COPY, AUDIO_CODEC_NONE, false);
        p.codecTag = FourCC(c.fourcc);
        // The expected result follows from the report: a text means that Open returns 0, an empty
        // one that it returns 1.
        EXPECT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), c.report[0] ? 0 : 1);
        EXPECT_EQ(Reports(), c.report);
        t->Close();
    }
}

TEST_F(HostileHost, AScaledPictureThatCannotBeConvertedIsNotEncoded) {
    std::string path = OutputPath("scaled.avi");
    TovimarOpenParams p = Video(VIDEO_CODEC_MPEG4, 160, 120);
    p.srcWidth = 320;
    p.srcHeight = 240;
    p.swsFlags = 6;  // SWS_BILINEAR | SWS_BICUBIC: more than one algorithm, the scaler refuses it
    // Open accepts the contradictory flags. The scaler's refusal shows only when a picture is to
    // be converted, so it is EncodeImage that has to report it.
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    auto picture = TestPicture(320, 240, 0);
    // Repeating the call shows that the failure is reported each time and that no leftover picture
    // is encoded in place of the one that could not be converted.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t->EncodeImage(i, picture.data()), 0);
        const std::string reports = Reports();
        // rfind with position 0 tests whether the text starts with this report; what follows it is
        // left open.
        EXPECT_EQ(reports.rfind("EncodeImage: Failed to sws_getContext (swsFlags 0x6) (error=0)", 0), 0u) << reports;
    }
    t->Close();
    // The count can still be read after Close, and the refused pictures must not appear in it.
    EXPECT_EQ(t->GetVideoFrameCount(), 0u);

    p.swsFlags = 4;  // SWS_BICUBIC
    // The same instance and path are used again with a flag the scaler takes, so the earlier
    // failure must not carry over into the new recording.
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t->EncodeImage(i, picture.data()), 1);
    t->Close();
    EXPECT_EQ(ReportLog::Count(), 0u) << Reports();
    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    EXPECT_EQ(file.DecodeVideo(0).size(), 3u);
}

// The scaler reads a little past the last pixel of its source: a host picture that ends
// where its memory ends must still be safe, and give the same picture as any other.
TEST_F(HostileHost, ScaledPicturesAreReadOnlyWithinTheHostsPicture) {
    // The widths give pictures of 64x36, 333x187 and 1366x768. Halved with integer division they
    // become 32x18, 166x93 and 683x384, so odd sizes and uneven scale factors are covered too.
    for (int width : {64, 333, 1366}) {
        SCOPED_TRACE(width);
        const int height = width * 9 / 16;
        const auto picture = TestPicture(width, height, 5);
        const testsupport::GuardedBuffer guarded(picture);
        ASSERT_NE(guarded.data(), nullptr);
        HostPlanes out(width / 2, height / 2), reference(width / 2, height / 2);
        AVFrame* frames[2] = {av_frame_alloc(), av_frame_alloc()};
        // The frames only borrow the planes of the two HostPlanes. No buffer reference is set, so
        // av_frame_free releases just the frame structures and the planes are freed once, by their
        // owners.
        for (int i = 0; i < 4; ++i) {
            frames[0]->data[i] = out.data[i];
            frames[0]->linesize[i] = out.linesize[i];
            frames[1]->data[i] = reference.data[i];
            frames[1]->linesize[i] = reference.linesize[i];
        }
        std::vector<uint8_t> roomy(picture);
        // The reference source has the same pixels followed by 4096 bytes of its own, so reading a
        // little past the picture stays inside the vector there.
        roomy.resize(picture.size() + 4096);
        for (auto [source, frame] : {std::pair{guarded.data(), frames[0]}, std::pair{roomy.data(), frames[1]}})
            EXPECT_EQ(t->ImageConv(source, frame, width, height, width / 2, height / 2, Bgr24Stride(width), 0,
                                   IMAGE_FORMAT_BGR24, IMAGE_FORMAT_YUV420P, 4 /* SWS_BICUBIC */),
                      1);
        // Only the visible bytes of each luma row are compared, because the padding up to the row
        // step has no defined content. The match has to be exact, since both calls differ in
        // nothing but the source memory.
        for (int y = 0; y < height / 2; ++y)
            ASSERT_EQ(std::memcmp(out.data[0] + y * out.linesize[0], reference.data[0] + y * reference.linesize[0],
                                  static_cast<size_t>(width / 2)),
                      0)
                << "row " << y;
        for (AVFrame*& f : frames) av_frame_free(&f);

        // The same through EncodeImage on a file of half the size.
        std::string path = OutputPath("guarded.avi");
        TovimarOpenParams p = Video(VIDEO_CODEC_MPEG4, width / 2, height / 2);
        p.srcWidth = static_cast<uint32_t>(width);
        p.srcHeight = static_cast<uint32_t>(height);
        p.swsFlags = 4;
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
        EXPECT_EQ(t->EncodeImage(0, guarded.data()), 1);
        // The instance's own source buffer on the same path.
        std::memcpy(t->GetSourceBuffer(), picture.data(), picture.size());
        // A null picture tells EncodeImage to take what the host wrote into GetSourceBuffer, so
        // both pictures of the file show the same content by two different ways.
        EXPECT_EQ(t->EncodeImage(1, nullptr), 1);
        t->Close();
        EXPECT_EQ(ReportLog::Count(), 0u) << Reports();
        MediaFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();
        const auto pictures = file.DecodeVideo(0);
        ASSERT_EQ(pictures.size(), 2u);
        // The codec is lossy, so the two pictures are compared by signal to noise ratio and not
        // byte by byte.
        EXPECT_GT(testsupport::Psnr(pictures[0].planes[0], pictures[1].planes[0]), 40);
    }
}

// Mean of a decoded plane.
double Mean(const std::vector<uint8_t>& plane) {
    // The start value 0.0 makes the sum a double. The plane must not be empty, or this divides
    // zero by zero.
    return std::accumulate(plane.begin(), plane.end(), 0.0) / static_cast<double>(plane.size());
}

// The bright file and the next one come from the same instance with the same size, so buffers that
// are reused without being cleared would show white in the second file.
TEST_F(HostileHost, ANewFileStartsFromBlackNotFromThePreviousRecording) {
    for (int codec : {VIDEO_CODEC_MPEG4, VIDEO_CODEC_H264_OPENH264}) {
        SCOPED_TRACE(codec);
        TovimarOpenParams p = Video(codec, 160, 120);
        p.videoQuality = codec == VIDEO_CODEC_MPEG4 ? 2 : 20;
        // A bright recording first, its last picture left in the instance's pictures.
        std::string path = OutputPath("bright.avi");
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
        std::vector<uint8_t> white(static_cast<size_t>(Bgr24Stride(160)) * 120, 255);
        std::memcpy(t->GetSourceBuffer(), white.data(), white.size());
        ASSERT_EQ(t->EncodeImage(0, nullptr), 1);
        t->Close();

        path = OutputPath("next.avi");
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
        const uint8_t* source = t->GetSourceBuffer();
        // Open must have cleared the source buffer over the full length that was painted white
        // before.
        EXPECT_TRUE(std::all_of(source, source + white.size(), [](uint8_t b) { return b == 0; }));
        ASSERT_EQ(t->EncodeImage(0, kRepeatPicture), 1);   // the repeat value before any picture
        ASSERT_EQ(t->EncodeImage(1, nullptr), 1);   // the source buffer as Open left it
        t->Close();
        EXPECT_EQ(ReportLog::Count(), 0u) << Reports();
        MediaFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();
        const auto pictures = file.DecodeVideo(0);
        ASSERT_EQ(pictures.size(), 2u);
        for (const auto& picture : pictures) {
            // Black is 16 in luma and 128 in both chroma planes in studio range. Planes merely set
            // to zero would fail here, as they do not stand for black. The margin of 2 allows for
            // coding loss.
            EXPECT_NEAR(Mean(picture.planes[0]), 16, 2);
            EXPECT_NEAR(Mean(picture.planes[1]), 128, 2);
            EXPECT_NEAR(Mean(picture.planes[2]), 128, 2);
        }
    }
}

// Samples that are not finite or beyond full scale: integer PCM handed over as float,
// NaN, infinities, values near the float maximum.
TEST_F(HostileHost, SamplesThatAreNotFiniteNeverCostTheAudioTrack) {
    struct Case {
        const char* name;
        int bits;     // 32 or 64: interleaved input through WriteAudio; 0: planes through WriteAudioPlanar
        bool integer;  // 32-bit integer PCM in the float block
    };
    const Case cases[] = {{"int32 pcm fed as float", 32, true},
                          {"float with NaN and huge values", 32, false},
                          {"double with NaN and huge values", 64, false},
                          {"planes with NaN and huge values", 0, false}};
    // 2.5 is finite but beyond the full scale of 1.0, so it tests clipping rather than the
    // handling of NaN or infinity.
    const float hostile[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 3e38f, -3e38f, 2.5f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = OutputPath("hostile.m4a");
        TovimarOpenParams p = MakeParams(VIDEO_CODEC_NONE, AUDIO_CODEC_AAC, true);
        p.audioInputMode = c.bits ? 1 : 0;
        p.inputFormat.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        // The planar case uses 0 as its marker but still declares 32 bits, because its two planes
        // hold floats.
        p.inputFormat.wBitsPerSample = static_cast<uint16_t>(c.bits ? c.bits : 32);
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
        const size_t frames = 44100 * 2;
        const auto tone = StereoTone(frames, 44100, 440, 660);
        std::vector<float> samples(frames * 2);
        // Every 37th sample is replaced. As 37 is odd, the bad values fall on both channels in
        // turn: index 0 puts NaN on the left, index 37 infinity on the right, index 74 negative
        // infinity on the left again. The rest is the tone scaled to below full scale.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = i % 37 == 0 ? hostile[(i / 37) % std::size(hostile)] : tone[i] / 32768.0f;
        // 88200 sample frames are exactly 20 blocks, so the last block ends with the data and no
        // index runs past it.
        const size_t block = 4410;  // 100 ms
        for (size_t first = 0; first < frames; first += block) {
            int ok = 0;
            if (c.bits == 32 && c.integer) {
                std::vector<int32_t> pcm(block * 2);
                // The factor moves a 16-bit sample to the top of the 32-bit range without
                // overflow, as 32767 * 65536 is still below the largest int. Read as floats, these
                // bit patterns are unrelated to the tone.
                for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = tone[first * 2 + i] * 65536;
                ok = t->WriteAudio(reinterpret_cast<const uint8_t*>(pcm.data()), static_cast<int>(pcm.size() * 4));
            } else if (c.bits == 32) {
                ok = t->WriteAudio(reinterpret_cast<const uint8_t*>(samples.data() + first * 2),
                                   static_cast<int>(block * 2 * 4));
            } else if (c.bits == 64) {
                std::vector<double> pcm(samples.begin() + first * 2, samples.begin() + (first + block) * 2);
                ok = t->WriteAudio(reinterpret_cast<const uint8_t*>(pcm.data()), static_cast<int>(pcm.size() * 8));
            } else {
                std::vector<float> left(block), right(block);
                for (size_t i = 0; i < block; ++i) {
                    left[i] = samples[(first + i) * 2];
                    right[i] = samples[(first + i) * 2 + 1];
                }
                // The size counts both planes together: 4410 samples of 4 bytes, twice, make 35280
                // bytes.
                ok = t->WriteAudioPlanar(reinterpret_cast<const uint8_t*>(left.data()),
                                         reinterpret_cast<const uint8_t*>(right.data()), static_cast<int>(block * 8));
            }
            ASSERT_EQ(ok, 1) << Reports();
        }
        t->Close();
        EXPECT_EQ(ReportLog::Count(), 0u) << Reports();
        MediaFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();
        // The tolerance is one and a half AAC frames of 1024 samples, about 35 ms.
        EXPECT_NEAR(file.StreamSeconds(0), 2.0, 1.5 * 1024 / 44100);
        const auto decoded = file.DecodeAudio(0);
        // At least as many samples as were fed must come back, so no block was dropped for its bad
        // values, and none of them may carry NaN or infinity through the encoder.
        EXPECT_GE(decoded.size(), frames * 2);
        EXPECT_TRUE(std::all_of(decoded.begin(), decoded.end(), [](float v) { return std::isfinite(v); }));
    }
}

TEST_F(HostileHost, AnyInputRateFrom1HzTo384kHzResamplesToTheFedDuration) {
    for (uint32_t rate : {1u, 2u, 10u, 100u, 8000u, 44100u, 384000u}) {
        SCOPED_TRACE(rate);
        std::string path = OutputPath("rate.m4a");
        TovimarOpenParams p = MakeParams(VIDEO_CODEC_NONE, AUDIO_CODEC_AAC, true);
        p.audioSampleRate = 48000;
        p.inputFormat.nSamplesPerSec = rate;
        // One sample frame of 16-bit stereo takes 4 bytes, so the byte rate has to follow the
        // sample rate whenever that is changed.
        p.inputFormat.nAvgBytesPerSec = rate * 4;
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
        // Three seconds of 16-bit stereo, a quiet constant level, in 100 ms blocks (or
        // one sample frame at a time below 10 Hz). The resampler gives nothing for
        // fewer than some 24 input samples: at the lowest rates the recording is longer.
        const size_t seconds = std::max<size_t>(3, (40 + rate - 1) / rate);
        const size_t frames = static_cast<size_t>(rate) * seconds;
        // At 1 and 2 Hz the division gives 0, and a block of 0 would keep the feeding loop from
        // ending. For each rate listed the block divides the total evenly, so exactly the wanted
        // duration is fed.
        const size_t block = std::max<size_t>(rate / 10, 1);
        const std::vector<int16_t> pcm(block * 2, 4000);
        for (size_t fed = 0; fed < frames; fed += block)
            ASSERT_EQ(t->WriteAudio(reinterpret_cast<const uint8_t*>(pcm.data()), static_cast<int>(block * 4)), 1)
                << Reports();
        t->Close();
        EXPECT_EQ(ReportLog::Count(), 0u) << Reports();
        MediaFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();
        // The tolerance is two AAC frames at the output rate, 2048 / 48000 or about 43 ms,
        // whatever the input rate was.
        EXPECT_NEAR(file.StreamSeconds(0), static_cast<double>(seconds), 2048.0 / 48000);
    }
}

}  // namespace
