#include "instance/CTovimar.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

#include "common/MediaPointers.h"
#include "instance/CCodecRegistry.h"
#include "instance/CLibraryEncoder.h"
#include "msdk/qsv/CIntelQSVEncoder.h"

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

void SilentCallback(const wchar_t*) {}

// How long the probe waits for each frame it synchronises.
constexpr uint32_t kProbeSyncWaitMs = 10000;

// Initialises a Quick Sync encoder at 128 x 128, submits four frames and drains them:
// this runs the session, device, encoder and surface set-up, the frame submission and
// the synchronisation, where a runtime whose device cannot encode says so (Intel's
// Linux runtime takes the frames first). The engine works when a coded frame came out.
// Nothing reaches the host.
bool ProbeQuickSync() {
    auto encoder = std::make_unique<CIntelQSVEncoder>();
    AVCodecContext* context = avcodec_alloc_context3(g_VideoCodec);
    if (context == nullptr) return false;
    context->codec_id = AV_CODEC_ID_H264;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, 60};
    bool works = false;
    // A device that has not coded a 128 x 128 frame after 10 s does not count as working.
    encoder->SetSyncWait(kProbeSyncWaitMs);
    if (encoder->Init(SilentCallback, 128, 128, 30, 0, 0, 0, 13, context)) {
        FramePtr frame(av_frame_alloc());
        PacketPtr packet(av_packet_alloc());
        const AVPixelFormat format = static_cast<AVPixelFormat>(encoder->GetPixelFormat());
        if (frame && packet && av_image_alloc(frame->data, frame->linesize, 128, 128, format, 4) >= 0) {
            frame->width = frame->height = 128;
            frame->format = format;
            frame->pts = 0;
            // A black picture: nothing the encoder reads is left undefined.
            ptrdiff_t steps[4];
            for (int i = 0; i < 4; ++i) steps[i] = frame->linesize[i];
            av_image_fill_black(frame->data, steps, format, AVCOL_RANGE_MPEG, 128, 128);
            int coded = 0;
            bool accepted = true;
            for (int i = 0; i < 4 && accepted; ++i) {
                int got = 0;
                accepted = encoder->Encode(packet.get(), frame.get(), &got);
                if (got != 0 && packet->size > 0) ++coded;
                av_packet_unref(packet.get());
            }
            if (accepted) {
                encoder->Flush([&coded](AVPacket* out) {
                    if (out->size > 0) ++coded;
                    return true;
                });
                works = coded > 0;
            }
            av_freep(&frame->data[0]);
        }
        encoder->Close();
    }
    avcodec_free_context(&context);
    encoder.reset();
    return works;
}

}  // namespace

int CTovimar::ProbeEncoder(int kind, int* ok) {
    if (ok) *ok = 0;
    bool works = false;
    switch (kind) {
    case 1: works = ProbeNvenc("brix_nvenc_h264", AV_CODEC_ID_H264, 32); break;
    case 2: works = ProbeNvenc("brix_nvenc_hevc", AV_CODEC_ID_HEVC, 68); break;
    case 3: works = ProbeQuickSync(); break;
    default: break;  // no engine
    }
    if (works && ok) *ok = 1;
    return works ? 1 : 0;
}
