// msdk_runtime_probe: asks the Media SDK runtime the installed dispatcher loads the
// questions that tell a Linux runtime from a Windows one, one answer a line:
//   MFXInitEx(<implementation>)=<status> [QueryIMPL=<implementation>]
//   SetHandle(<type>)=<status>          (a Direct3D 11 device, a Direct3D 9 manager: a
//                                        pointer to bytes the runtime must not touch)
//   ENCODE_Init(system memory, no handle)=<status>
// The environment chooses the runtime (qsv_runtime_probe_test runs it against the stand-in
// and Intel's real runtime and compares the answers).
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <mfx/mfxvideo.h>

namespace {

mfxSession OpenSession(mfxIMPL implementation) {
    mfxInitParam init{};
    init.Implementation = implementation;
    init.Version.Major = 1;
    mfxSession session = nullptr;
    const mfxStatus status = MFXInitEx(init, &session);
    std::printf("MFXInitEx(0x%x)=%d", static_cast<unsigned>(implementation), static_cast<int>(status));
    if (status == MFX_ERR_NONE) {
        mfxIMPL reported = 0;
        MFXQueryIMPL(session, &reported);
        std::printf(" QueryIMPL=0x%x", static_cast<unsigned>(reported));
    }
    std::printf("\n");
    return status == MFX_ERR_NONE ? session : nullptr;
}

}  // namespace

int main() {
    for (mfxIMPL implementation : {mfxIMPL{0x304}, mfxIMPL{0x204}, mfxIMPL{MFX_IMPL_HARDWARE}}) {
        mfxSession session = OpenSession(implementation);
        if (session != nullptr) MFXClose(session);
    }
    mfxSession session = OpenSession(MFX_IMPL_HARDWARE);
    if (session == nullptr) return 1;
    unsigned char foreign[256];
    std::memset(foreign, 0x5A, sizeof foreign);
    for (mfxHandleType type : {MFX_HANDLE_D3D11_DEVICE, MFX_HANDLE_D3D9_DEVICE_MANAGER})
        std::printf("SetHandle(%d)=%d\n", static_cast<int>(type), static_cast<int>(MFXVideoCORE_SetHandle(session, type, foreign)));
    bool untouched = true;
    for (unsigned char byte : foreign) untouched = untouched && byte == 0x5A;
    std::printf("refused handles untouched=%d\n", untouched ? 1 : 0);

    mfxVideoParam par{};
    par.mfx.CodecId = MFX_CODEC_AVC;
    par.mfx.RateControlMethod = MFX_RATECONTROL_CQP;
    par.mfx.QPI = par.mfx.QPP = par.mfx.QPB = 26;
    par.mfx.FrameInfo.FourCC = MFX_FOURCC_NV12;
    par.mfx.FrameInfo.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
    par.mfx.FrameInfo.Width = par.mfx.FrameInfo.CropW = 176;
    par.mfx.FrameInfo.Height = par.mfx.FrameInfo.CropH = 144;
    par.mfx.FrameInfo.FrameRateExtN = 30;
    par.mfx.FrameInfo.FrameRateExtD = 1;
    par.mfx.FrameInfo.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
    par.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY;
    par.AsyncDepth = 1;
    std::printf("ENCODE_Init(system memory, no handle)=%d\n", static_cast<int>(MFXVideoENCODE_Init(session, &par)));
    MFXVideoENCODE_Close(session);
    MFXClose(session);
    return 0;
}
