#include "instance/CTovimar.h"

#include "instance/CCodecRegistry.h"
#include "instance/CLibraryEncoder.h"

namespace {

// Opens one of the library's NVENC records at a tiny size: this runs its whole set-up
// (driver loading, device choice, encoder creation). Nothing reaches the host; a
// failure leaves its reason in the media library's log (and so in the captured line).
bool ProbeNvenc(const char* name, AVCodecID id, int size) {
    const LibraryCodec* codec = CCodecRegistry::Instance().FindEncoderByName(name);
    if (codec == nullptr) return false;
    AVCodecContext* context = avcodec_alloc_context3(nullptr);
    if (context == nullptr) return false;
    bool works = false;
    {
        CLibraryEncoder encoder(codec, context);
        if (encoder.Valid()) {
            context->codec_id = id;
            context->pix_fmt = AV_PIX_FMT_YUV420P;
            context->width = size;
            context->height = size;
            context->time_base = AVRational{1, 60};
            works = encoder.Open() == 0;
            encoder.Close();
        }
    }  // the encoder gives its state back before the context goes
    avcodec_free_context(&context);
    return works;
}

}  // namespace

int CTovimar::ProbeEncoder(int kind, int* ok) {
    if (ok) *ok = 0;
    bool works = false;
    switch (kind) {
    case 1: works = ProbeNvenc("brix_nvenc_h264", AV_CODEC_ID_H264, 32); break;
    case 2: works = ProbeNvenc("brix_nvenc_hevc", AV_CODEC_ID_HEVC, 68); break;
    default: break;  // Quick Sync (3) has no front end in this build; other kinds name no engine
    }
    if (works && ok) *ok = 1;
    return works ? 1 : 0;
}
