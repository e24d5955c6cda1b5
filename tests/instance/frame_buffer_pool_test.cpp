// The reference-counted buffers of the encoder's picture and audio frame: the layout of
// the pictures, black and silent new buffers, and a buffer that someone still holds
// never written again.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

#include "common/MediaPointers.h"
#include "instance/CFrameBufferPool.h"

namespace {

struct PictureCase {
    const char* name;
    AVPixelFormat format;
    int width, height;
};

class PicturePool : public ::testing::TestWithParam<PictureCase> {};

// Planes where av_image_alloc with rows aligned to 4 puts them, the layout the
// conversions and encoders have always had.
TEST_P(PicturePool, LaysOutPlanesAsTheImageAllocatorAndStartsBlack) {
    const PictureCase& p = GetParam();
    auto pool = CFrameBufferPool::ForPictures(p.format, p.width, p.height);
    ASSERT_NE(pool, nullptr);
    FramePtr frame(av_frame_alloc());
    ASSERT_TRUE(pool->Attach(frame.get()));
    ASSERT_NE(frame->buf[0], nullptr);
    EXPECT_TRUE(CFrameBufferPool::Writable(frame.get()));

    uint8_t* expected[4];
    int expectedSizes[4];
    const int bytes = av_image_fill_arrays(expected, expectedSizes, frame->data[0], p.format, p.width, p.height, 4);
    ASSERT_GT(bytes, 0);
    EXPECT_GE(frame->buf[0]->size, static_cast<size_t>(bytes));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(frame->data[0]) % 32, 0u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(frame->data[i], expected[i]) << "plane " << i;
        EXPECT_EQ(frame->linesize[i], expectedSizes[i]) << "plane " << i;
    }
    if (p.format == AV_PIX_FMT_YUV420P) {
        const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) ASSERT_EQ(frame->data[0][y * frame->linesize[0] + x], 16);
        for (int plane = 1; plane < 3; ++plane)
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) ASSERT_EQ(frame->data[plane][y * frame->linesize[plane] + x], 128);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PicturePool,
                         ::testing::Values(PictureCase{"yuv420p_1080p", AV_PIX_FMT_YUV420P, 1920, 1080},
                                           PictureCase{"yuv420p_odd", AV_PIX_FMT_YUV420P, 321, 241},
                                           PictureCase{"yuv420p_narrow", AV_PIX_FMT_YUV420P, 2, 2},
                                           PictureCase{"nv12", AV_PIX_FMT_NV12, 640, 360},
                                           PictureCase{"pal8", AV_PIX_FMT_PAL8, 33, 17}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PicturePool, RefusesSizesThatDescribeNoPicture) {
    EXPECT_EQ(CFrameBufferPool::ForPictures(AV_PIX_FMT_YUV420P, 0, 16), nullptr);
    EXPECT_EQ(CFrameBufferPool::ForPictures(AV_PIX_FMT_YUV420P, -4, 16), nullptr);
    EXPECT_EQ(CFrameBufferPool::ForPictures(AV_PIX_FMT_NONE, 16, 16), nullptr);
    EXPECT_EQ(CFrameBufferPool::ForSamples(AV_SAMPLE_FMT_FLTP, 2, 0), nullptr);
}

// What an encoder with delay does: it keeps a reference to the frame it was handed.
TEST(PicturePool, AHeldBufferIsNotWrittenAndComesBackWhenReleased) {
    auto pool = CFrameBufferPool::ForPictures(AV_PIX_FMT_YUV420P, 64, 32);
    ASSERT_NE(pool, nullptr);
    FramePtr frame(av_frame_alloc());
    ASSERT_TRUE(pool->Attach(frame.get()));
    std::memset(frame->data[0], 200, 64);
    const uint8_t* first = frame->data[0];

    FramePtr held(av_frame_alloc());
    ASSERT_EQ(av_frame_ref(held.get(), frame.get()), 0);  // no copy: the same bytes
    EXPECT_EQ(held->data[0], first);
    EXPECT_FALSE(CFrameBufferPool::Writable(frame.get()));

    FramePtr next(av_frame_alloc());
    ASSERT_TRUE(pool->Attach(next.get()));
    EXPECT_NE(next->data[0], first);
    EXPECT_EQ(next->data[0][0], 16);  // a new buffer is black
    CFrameBufferPool::MoveBuffer(frame.get(), next.get());
    EXPECT_EQ(next->buf[0], nullptr);
    EXPECT_EQ(next->data[0], nullptr);
    EXPECT_NE(frame->data[0], first);
    EXPECT_TRUE(CFrameBufferPool::Writable(frame.get()));
    EXPECT_EQ(held->data[0][0], 200);  // what the holder sees is untouched
    EXPECT_EQ(pool->Allocated(), 2);

    // Released buffers are used again: taking and releasing makes no new ones.
    av_frame_unref(held.get());
    std::set<const uint8_t*> seen;
    for (int i = 0; i < 10; ++i) {
        FramePtr other(av_frame_alloc());
        ASSERT_TRUE(pool->Attach(other.get()));
        seen.insert(other->data[0]);
    }
    EXPECT_EQ(pool->Allocated(), 2);
    EXPECT_EQ(seen.size(), 1u);
}

TEST(PicturePool, BuffersOutliveThePool) {
    FramePtr frame(av_frame_alloc());
    {
        auto pool = CFrameBufferPool::ForPictures(AV_PIX_FMT_YUV420P, 32, 32);
        ASSERT_NE(pool, nullptr);
        ASSERT_TRUE(pool->Attach(frame.get()));
    }
    std::memset(frame->data[0], 1, 32);  // still valid memory (ASan would tell)
    EXPECT_EQ(frame->data[0][31], 1);
}

// An encoder allocates its own pictures at its first frame, after the instance made its
// picture pool. In a fresh process (the test runs in a new one) their planes must not
// all start at one offset within a page, as separate mappings would.
TEST(PicturePoolDeathTest, TheEncodersOwnPicturesInAFreshProcessStartAtDistinctPageOffsets) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator places blocks its own way";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{1920, 1080}, Size{3840, 2160}}) {
        SCOPED_TRACE(size.width);
        EXPECT_EXIT(
            {
                auto pool = CFrameBufferPool::ForPictures(AV_PIX_FMT_YUV420P, size.width, size.height);
                // The luma planes of three pictures with 32-pixel edges, as the encoder's pool has them.
                const size_t plane = static_cast<size_t>(size.width + 64) * (size.height + 64) + 16 + 63;
                std::set<uintptr_t> offsets;
                for (int i = 0; i < 3; ++i) offsets.insert(reinterpret_cast<uintptr_t>(av_malloc(plane)) % 4096);
                std::_Exit(pool != nullptr && offsets.size() == 3 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

struct SampleCase {
    const char* name;
    AVSampleFormat format;
    int channels, samples;
};

class SamplePool : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SamplePool, PlanesFollowEachOtherAndStartSilent) {
    const SampleCase& p = GetParam();
    auto pool = CFrameBufferPool::ForSamples(p.format, p.channels, p.samples);
    ASSERT_NE(pool, nullptr);
    FramePtr frame(av_frame_alloc());
    frame->nb_samples = p.samples;
    ASSERT_TRUE(pool->Attach(frame.get()));
    const int sampleBytes = av_get_bytes_per_sample(p.format);
    const bool planar = av_sample_fmt_is_planar(p.format) != 0;
    const int planeBytes = p.samples * sampleBytes * (planar ? 1 : p.channels);
    EXPECT_EQ(frame->linesize[0], planeBytes);
    EXPECT_EQ(frame->extended_data, frame->data);
    const int planes = planar ? p.channels : 1;
    for (int i = 0; i < planes; ++i) EXPECT_EQ(frame->data[i], frame->data[0] + i * planeBytes) << "plane " << i;
    EXPECT_EQ(frame->data[planes], nullptr);
    for (int i = 0; i < planeBytes * planes; ++i) ASSERT_EQ(frame->data[0][i], 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SamplePool,
                         ::testing::Values(SampleCase{"fltp_aac", AV_SAMPLE_FMT_FLTP, 2, 1024},
                                           SampleCase{"s16_mp2", AV_SAMPLE_FMT_S16, 2, 1152},
                                           SampleCase{"s32_flac", AV_SAMPLE_FMT_S32, 2, 4608},
                                           SampleCase{"s16p_pcm", AV_SAMPLE_FMT_S16P, 2, 2500}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
