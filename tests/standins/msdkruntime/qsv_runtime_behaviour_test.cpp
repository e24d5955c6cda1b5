// The behaviour table of Intel's Linux runtimes run against the stand-in in its default
// mode (see RuntimeBehaviourTable.h), which answers as the runtime of the API version it
// reports: libmfx-gen's at 2.7 (the default), libmfxhw64's at MSRT_VERSION=1.35 (CTest runs
// the program both ways); va_runtime_behaviour_test runs it against the real ones.
#define BEHAVIOUR_NODE_DEVICE "0x4680"
#include "MsdkRuntimeControl.h"
// The rows that read coded pictures get the real mode's H.264 and HEVC.
#define BEHAVIOUR_REAL_CODING(on) msrt_set_encode_mode((on) ? MSRT_MODE_REAL : MSRT_MODE_PATTERN)
#define BEHAVIOUR_RUNTIME()                                                                         \
    std::optional<behaviour::Runtime>(msrt_runtime() == MSRT_RUNTIME_LIBMFX_GEN ? behaviour::Runtime::kLibmfxGen \
                                                                                : behaviour::Runtime::kLibmfxhw64)
#include "RuntimeBehaviourTable.h"

namespace behaviour {

// Intel's runtime shows an empty coded buffer at the frame's synchronisation or from the
// next submission on, as its encoding threads come; the stand-in shows the first order
// after msrt_set_late_device_failure(1): the frames behind the failed one are taken,
// and its synchronisation fails the session.
TEST_F(Behaviour, AnEmptyCodedBufferCanShowOnlyAtItsSynchronisation) {
    struct Late {
        Late() { msrt_set_late_device_failure(1); }
        ~Late() { msrt_set_late_device_failure(0); }
    } late;
    ASSERT_EQ(Open(MFX_IMPL_HARDWARE), MFX_ERR_NONE);
    ASSERT_EQ(GiveDisplay(), MFX_ERR_NONE);
    vad_set_empty_coded(1, 1);
    mfxVideoParam par = Parameters(MFX_CODEC_AVC, false);
    par.AsyncDepth = 4;
    ASSERT_EQ(MFXVideoENCODE_Init(session_, &par), MFX_ERR_NONE);
    std::vector<mfxU8> y(size_t{kWidth} * kHeight, 100), uv(size_t{kWidth} * kHeight / 2, 128);
    std::vector<std::vector<mfxU8>> room(4, std::vector<mfxU8>(1 << 20));
    std::vector<mfxFrameSurface1> surfaces(4);
    std::vector<mfxBitstream> bitstreams(4);
    std::vector<mfxSyncPoint> syncs(4, nullptr);
    std::string answers;
    for (size_t i = 0; i < 4; ++i) {
        surfaces[i].Info = par.mfx.FrameInfo;
        surfaces[i].Data.Y = y.data();
        surfaces[i].Data.UV = uv.data();
        surfaces[i].Data.V = uv.data() + 1;
        surfaces[i].Data.Pitch = kWidth;
        bitstreams[i].Data = room[i].data();
        bitstreams[i].MaxLength = static_cast<mfxU32>(room[i].size());
    }
    for (size_t i = 0; i < 3; ++i)
        answers += std::to_string(
                       MFXVideoENCODE_EncodeFrameAsync(session_, nullptr, &surfaces[i], &bitstreams[i], &syncs[i])) +
                   " ";
    for (size_t i = 0; i < 2; ++i) answers += std::to_string(MFXVideoCORE_SyncOperation(session_, syncs[i], 60000)) + " ";
    answers += std::to_string(MFXVideoENCODE_EncodeFrameAsync(session_, nullptr, &surfaces[3], &bitstreams[3], &syncs[3]));
    EXPECT_EQ(answers, "0 0 0 -17 -17 -17");
    EXPECT_EQ(vad_picture_count(), 3);
    // The encoder lets the surfaces it holds go before they do.
    Close();
}

}  // namespace behaviour
