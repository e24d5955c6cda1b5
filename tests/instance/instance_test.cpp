#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "Tovimar.h"
#include "common/ErrorReport.h"

using namespace TovimarInterface;

namespace {
const GUID kSomeIid = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
}

TEST(Instance, FirstCallWithNullConstructsAndInstallsTheLogCallback) {
    CreateTovimarInstance(nullptr);
    av_log_set_level(AV_LOG_QUIET);
    ClearLastErrorLine();
    av_log(nullptr, AV_LOG_ERROR, "captured after a NULL factory call\n");
    EXPECT_TRUE(HasLastErrorLine());
    av_log_set_level(AV_LOG_INFO);
}

TEST(Instance, EveryCallHandsOutTheSameObject) {
    ITovimar* a = nullptr;
    ITovimar* b = nullptr;
    CreateTovimarInstance(&a);
    CreateTovimarInstance(&b);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->AddRef(), 0u);
    EXPECT_EQ(a->Release(), 0u);
    EXPECT_EQ(a->Release(), 0u);
    // Still usable after Release.
    EXPECT_EQ(a->GetVideoFrameCount(), 0u);
    EXPECT_EQ(a->GetBytesWritten(), 0);
}

TEST(Instance, QueryInterfaceRecognisesNothing) {
    ITovimar* instance = nullptr;
    CreateTovimarInstance(&instance);
    IFFMpegBGR24Scale* bgr = nullptr;
    IFFMpegImageScale* image = nullptr;
    IFFMpegPCMStreamMix* mix = nullptr;
    IFFMpegPaletteHelper* palette = nullptr;
    CreateFFMpegBGR24Scale(&bgr);
    CreateFFMpegImageScale(&image);
    CreateFFMpegPCMStreamMix(&mix);
    CreateFFMpegPaletteHelper(&palette);
    IUnknown* objects[] = {instance, bgr, image, mix, palette};
    for (IUnknown* o : objects) {
        ASSERT_NE(o, nullptr);
        void* out = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(o->QueryInterface(kSomeIid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(o->QueryInterface(kSomeIid, nullptr), E_NOINTERFACE);
    }
    for (IUnknown* o : {static_cast<IUnknown*>(bgr), static_cast<IUnknown*>(image), static_cast<IUnknown*>(mix),
                        static_cast<IUnknown*>(palette)}) {
        EXPECT_EQ(o->AddRef(), 2u);
        EXPECT_EQ(o->Release(), 1u);
        EXPECT_EQ(o->Release(), 0u);  // frees the object
    }
}

TEST(Instance, FactoriesIgnoreNullOutPointers) {
    CreateFFMpegBGR24Scale(nullptr);
    CreateFFMpegImageScale(nullptr);
    CreateFFMpegPCMStreamMix(nullptr);
    CreateFFMpegPaletteHelper(nullptr);
}

TEST(Instance, AccessorsBeforeAnyFile) {
    ITovimar* t = nullptr;
    CreateTovimarInstance(&t);
    EXPECT_EQ(t->GetSourceBuffer(), nullptr);
    EXPECT_EQ(t->GetAudioMs(), 0u);
    int channels = -7, format = -7, rate = -7;
    t->GetAudioStreamFormat(&channels, &format, &rate);
    EXPECT_EQ(channels, -7);  // no audio stream: nothing written
    t->GetAudioStreamFormat(nullptr, &format, &rate);
    EXPECT_EQ(format, -7);
    t->SetMaxAudioMs(500);
}

TEST(Instance, AllocFrameAndFreeFrame) {
    ITovimar* t = nullptr;
    CreateTovimarInstance(&t);
    AVFrame* f = t->AllocFrame(64, 48);
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f->data[0], nullptr);
    EXPECT_NE(f->data[1], nullptr);
    EXPECT_NE(f->data[2], nullptr);
    EXPECT_GE(f->linesize[0], 64);
    EXPECT_EQ(f->linesize[0] % 4, 0);
    // The frame describes its picture, so that EncodeAVFrame can check it.
    EXPECT_EQ(f->width, 64);
    EXPECT_EQ(f->height, 48);
    EXPECT_EQ(f->format, AV_PIX_FMT_YUV420P);
    t->FreeFrame(f);
    t->FreeFrame(nullptr);

    av_log_set_level(AV_LOG_QUIET);
    EXPECT_EQ(t->AllocFrame(0, 0), nullptr);
    EXPECT_EQ(t->AllocFrame(-5, 10), nullptr);
    EXPECT_EQ(t->AllocFrame(1 << 30, 1 << 30), nullptr);
    av_log_set_level(AV_LOG_INFO);
}
