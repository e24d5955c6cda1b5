#include "StandInCodec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "MsdkRuntimeControl.h"

namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

// The NAL units of an Annex B byte stream, without their start codes.
template <class Visit>
void ForEachNal(const uint8_t* data, size_t size, Visit visit) {
    auto startAt = [&](size_t i) { return i + 3 <= size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1; };
    size_t i = 0;
    while (i < size && !startAt(i)) ++i;
    while (i < size) {
        const size_t begin = i + 3;
        size_t end = begin;
        while (end < size && !startAt(end)) ++end;
        size_t last = end;
        // A four-byte start code's leading zero belongs to the next one.
        while (last > begin && data[last - 1] == 0 && last < size) --last;
        if (last > begin) visit(data + begin, last - begin);
        i = end;
    }
}

// Whether the first slice of a coded picture is an IDR picture's (HEVC: IDR_W_RADL or
// IDR_N_LP; H.264: an IDR slice).
bool IsIdrPicture(const uint8_t* data, size_t size, bool hevc) {
    int type = -1;
    ForEachNal(data, size, [&](const uint8_t* nal, size_t) {
        if (type >= 0) return;
        const int nalType = hevc ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
        if (hevc ? nalType < 32 : nalType >= 1 && nalType <= 5) type = nalType;
    });
    return hevc ? type == 19 || type == 20 : type == 5;
}

// The rows of coding blocks that slices are cut along: the codec of slice regions
// codes in blocks of 32 x 32 pixels.
constexpr int kSliceBlockSize = 32;

// Guards the list of shared codecs.
std::mutex sharedCodecsMutex;

// The same settings for the shared codec of slice regions.
bool SameSettings(const mfxVideoParam& a, const mfxVideoParam& b) {
    const mfxInfoMFX& x = a.mfx;
    const mfxInfoMFX& y = b.mfx;
    return x.CodecId == y.CodecId && x.FrameInfo.FourCC == y.FrameInfo.FourCC && x.NumSlice == y.NumSlice && x.FrameInfo.CropW == y.FrameInfo.CropW &&
           x.FrameInfo.CropH == y.FrameInfo.CropH && x.FrameInfo.FrameRateExtN == y.FrameInfo.FrameRateExtN &&
           x.FrameInfo.FrameRateExtD == y.FrameInfo.FrameRateExtD && x.GopRefDist == y.GopRefDist &&
           x.GopPicSize == y.GopPicSize && x.IdrInterval == y.IdrInterval &&
           x.RateControlMethod == y.RateControlMethod && x.QPI == y.QPI && x.QPP == y.QPP && x.QPB == y.QPB;
}

// Cuts a coded HEVC picture (Annex B, start codes kept) into its `slices` slices:
// the NAL units before the first slice go with slice 0, those after a slice with that
// slice. False when the picture has another number of slices.
bool CutIntoSlices(const std::vector<uint8_t>& data, int slices, std::vector<std::vector<uint8_t>>* parts) {
    parts->assign(static_cast<size_t>(slices), {});
    const size_t size = data.size();
    auto startAt = [&](size_t i) { return i + 3 <= size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1; };
    // Where each NAL unit begins, its start code (and the zeros in front of it) included.
    std::vector<size_t> begins;
    size_t previousPayload = 0;
    for (size_t i = 0; i < size; ++i) {
        if (!startAt(i)) continue;
        size_t begin = i;
        while (begin > previousPayload && data[begin - 1] == 0) --begin;
        begins.push_back(begin);
        previousPayload = i + 3;
        i += 2;
    }
    int slice = -1;
    for (size_t n = 0; n < begins.size(); ++n) {
        const size_t begin = begins[n];
        const size_t end = n + 1 < begins.size() ? begins[n + 1] : size;
        size_t header = begin;
        while (header < end && data[header] == 0) ++header;
        header += 1;  // past the 1 of the start code
        if (header >= end) continue;
        const int type = (data[header] >> 1) & 0x3F;
        if (type < 32) {  // a slice segment
            if (++slice >= slices) return false;
        }
        std::vector<uint8_t>& part = (*parts)[static_cast<size_t>(std::max(slice, 0))];
        part.insert(part.end(), data.begin() + static_cast<std::ptrdiff_t>(begin),
                    data.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return slice + 1 == slices;
}

}  // namespace

// The codec that the slice regions of one picture stream share.
struct StandInCodec::Shared {
    StandInCodec codec;  // codes each picture once, in `slices` slices
    mfxVideoParam par{};
    int slices = 1;
    std::vector<StandInCodec*> members;  // by region id; null where no region is open
    int64_t coded = 0;                   // pictures given to the codec

    // What the codec has coded, cut into slices, to every region's codec.
    void Distribute() {
        while (codec.HasPacket()) {
            const Packet whole = codec.Pop();
            std::vector<std::vector<uint8_t>> parts;
            const bool complete = CutIntoSlices(whole.data, slices, &parts);
            for (int i = 0; i < slices; ++i) {
                if (members[static_cast<size_t>(i)] == nullptr) continue;
                Packet part;
                part.order = whole.order;
                part.key = whole.key;
                part.pictType = whole.pictType;
                part.broken = !complete;
                if (complete) part.data = std::move(parts[static_cast<size_t>(i)]);
                members[static_cast<size_t>(i)]->ready_.push_back(std::move(part));
            }
        }
    }
};

std::vector<std::weak_ptr<StandInCodec::Shared>>& StandInCodec::SharedCodecs() {
    static std::vector<std::weak_ptr<Shared>> codecs;
    return codecs;
}

namespace {

// The ratio that puts the I (or B) quantiser `difference` steps from the P quantiser.
std::string Ratio(int difference) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", std::pow(2.0, difference / 6.0));
    return text;
}

}  // namespace

int StandInCodec::Delay(const mfxVideoParam& par) {
    const int bFrames = std::max<int>(par.mfx.GopRefDist, 1) - 1;
    if (par.mfx.CodecId != MFX_CODEC_HEVC) return bFrames;
    // x265 coding in several slices gives each picture out with the next one.
    int sliced = 0;
    for (mfxU16 i = 0; par.ExtParam != nullptr && i < par.NumExtParam; ++i) {
        const mfxExtBuffer* buffer = par.ExtParam[i];
        if (buffer == nullptr || buffer->BufferId != MFX_EXTBUFF_HEVC_REGION) continue;
        const auto* region = reinterpret_cast<const mfxExtHEVCRegion*>(buffer);
        if (region->RegionEncoding == MFX_HEVC_REGION_ENCODING_ON && par.mfx.NumSlice > 1) sliced = 1;
    }
    return (bFrames == 0 ? 0 : 2 * bFrames + 4) + sliced;
}

StandInCodec::~StandInCodec() {
    if (shared_) {
        const std::lock_guard<std::mutex> lock(sharedCodecsMutex);
        shared_->members[static_cast<size_t>(region_)] = nullptr;
    }
    if (context_ != nullptr) msrt_count(&MsrtCounters::codecs, -1);
    avcodec_free_context(&context_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    sws_freeContext(converter_);
}

mfxStatus StandInCodec::Open(const mfxVideoParam& par, int region) {
    if (region < 0) return OpenCodec(par, 0);

    const int slices = std::max<int>(par.mfx.NumSlice, 1);
    if (par.mfx.CodecId != MFX_CODEC_HEVC) return MFX_ERR_UNSUPPORTED;
    const int rows = (par.mfx.FrameInfo.CropH + kSliceBlockSize - 1) / kSliceBlockSize;
    if (region >= slices || slices > rows) return MFX_ERR_INVALID_VIDEO_PARAM;

    const std::lock_guard<std::mutex> lock(sharedCodecsMutex);
    std::vector<std::weak_ptr<Shared>>& codecs = SharedCodecs();
    std::erase_if(codecs, [](const std::weak_ptr<Shared>& codec) { return codec.expired(); });
    std::shared_ptr<Shared> shared;
    for (const std::weak_ptr<Shared>& candidate : codecs) {
        std::shared_ptr<Shared> codec = candidate.lock();
        if (codec && codec->coded == 0 && codec->members[static_cast<size_t>(region)] == nullptr &&
            SameSettings(codec->par, par)) {
            shared = std::move(codec);
            break;
        }
    }
    if (!shared) {
        shared = std::make_shared<Shared>();
        shared->par = par;
        shared->slices = slices;
        shared->members.assign(static_cast<size_t>(slices), nullptr);
        const mfxStatus status = shared->codec.OpenCodec(par, slices);
        if (status < MFX_ERR_NONE) return status;
        codecs.push_back(shared);
    }
    shared->members[static_cast<size_t>(region)] = this;
    shared_ = std::move(shared);
    region_ = region;
    vps_ = shared_->codec.vps_;
    sps_ = shared_->codec.sps_;
    pps_ = shared_->codec.pps_;
    return MFX_ERR_NONE;
}

mfxStatus StandInCodec::OpenContext() {
    const mfxInfoMFX& mfx = par_.mfx;
    const AVCodec* codec = avcodec_find_encoder_by_name(hevc_ ? "libx265" : "libx264");
    if (codec == nullptr) return MFX_ERR_UNSUPPORTED;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (c == nullptr) return MFX_ERR_MEMORY_ALLOC;
    const mfxFrameInfo& info = mfx.FrameInfo;
    // An odd crop (HEVC's; H.264's comes a pixel smaller already) is coded a pixel
    // larger, as Intel's runtime codes it.
    c->width = (info.CropW + 1) & ~1;
    c->height = (info.CropH + 1) & ~1;
    c->pix_fmt = info.FourCC == MFX_FOURCC_P010 ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{static_cast<int>(info.FrameRateExtD), static_cast<int>(info.FrameRateExtN)};
    c->framerate = AVRational{static_cast<int>(info.FrameRateExtN), static_cast<int>(info.FrameRateExtD)};
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c->thread_count = 1;
    const int bFrames = std::max<int>(mfx.GopRefDist, 1) - 1;
    c->max_b_frames = bFrames;

    // Constant QP: the P quantiser, with the I and B quantisers as ratios to it.
    const int qpI = mfx.RateControlMethod == MFX_RATECONTROL_CQP ? mfx.QPI : 26;
    const int qpP = mfx.RateControlMethod == MFX_RATECONTROL_CQP ? mfx.QPP : 26;
    const int qpB = mfx.RateControlMethod == MFX_RATECONTROL_CQP ? mfx.QPB : 28;
    const std::string quantisers =
        "qp=" + std::to_string(qpP) + ":ipratio=" + Ratio(qpP - qpI) + ":pbratio=" + Ratio(qpB - qpP);
    std::string params;
    AVDictionary* options = nullptr;
    if (hevc_) {
        // No thread pool, no frame threads, no informational SEI with the options. x265
        // cuts a picture into slices safely only with a thread pool (without one it
        // writes past its buffers): then a pool of one thread. In an open GOP an intra
        // picture becomes a CRA picture whatever its distance from the last one.
        const bool sliced = slices_ > 1;
        params = std::string("keyint=-1:scenecut=0:") + (openGop_ ? "open-gop=1:min-keyint=1" : "open-gop=0") +
                 ":bframes=" + std::to_string(bFrames) +
                 ":b-adapt=0:b-pyramid=0:rc-lookahead=" + std::to_string(bFrames > 0 ? bFrames + 1 : 0) +
                 ":cutree=0:frame-threads=1:" + (sliced ? "pools=1" : "pools=none") +
                 ":info=0:log-level=none:" + quantisers;
        if (slices_ > 0)
            params += ":ctu=" + std::to_string(kSliceBlockSize) + ":slices=" + std::to_string(slices_);
        av_dict_set(&options, "preset", "ultrafast", 0);
        av_dict_set(&options, "x265-params", params.c_str(), 0);
    } else {
        params = "keyint=infinite:scenecut=0:open-gop=0:bframes=" + std::to_string(bFrames) +
                 ":b-adapt=0:b-pyramid=none:rc-lookahead=0:sync-lookahead=0:mbtree=0:threads=1:"
                 "sliced-threads=0:log=-1:" +
                 quantisers;
        // Without the zero-latency tuning x264 holds one frame back even without B frames.
        av_dict_set(&options, "preset", "veryfast", 0);
        av_dict_set(&options, "tune", "zerolatency", 0);
        av_dict_set(&options, "x264-params", params.c_str(), 0);
    }
    av_dict_set(&options, "forced-idr", "1", 0);
    const int ret = avcodec_open2(c, codec, &options);
    av_dict_free(&options);
    if (ret < 0) {
        avcodec_free_context(&c);
        return MFX_ERR_INVALID_VIDEO_PARAM;
    }
    context_ = c;
    submitted_ = 0;
    msrt_count(&MsrtCounters::codecs, 1);
    return MFX_ERR_NONE;
}

mfxStatus StandInCodec::Restart() {
    // What the codec holds comes out first: its last frame a P frame, closing the GOP.
    if (avcodec_send_frame(context_, nullptr) < 0) return MFX_ERR_DEVICE_FAILED;
    const mfxStatus drained = Receive();
    if (drained < MFX_ERR_NONE) return drained;
    avcodec_free_context(&context_);
    msrt_count(&MsrtCounters::codecs, -1);
    const mfxStatus opened = OpenContext();
    if (opened < MFX_ERR_NONE) return opened;
    SplitParameterSets(context_->extradata, static_cast<size_t>(context_->extradata_size), true);
    return MFX_ERR_NONE;
}

mfxStatus StandInCodec::OpenCodec(const mfxVideoParam& par, int slices) {
    hevc_ = par.mfx.CodecId == MFX_CODEC_HEVC;
    par_ = par;
    par_.ExtParam = nullptr;
    par_.NumExtParam = 0;
    slices_ = slices;
    // HEVC in open GOPs (an intra picture not forced to be an IDR picture a CRA picture)
    // unless every intra picture is an IDR picture.
    openGop_ = hevc_ && par.mfx.IdrInterval != 1;
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (frame_ == nullptr || packet_ == nullptr) return MFX_ERR_MEMORY_ALLOC;
    const mfxStatus opened = OpenContext();
    if (opened < MFX_ERR_NONE) return opened;
    AVCodecContext* c = context_;
    const mfxFrameInfo& info = par.mfx.FrameInfo;
    const AVPixelFormat format = c->pix_fmt;
    frame_->format = format;
    frame_->width = c->width;
    frame_->height = c->height;
    if (av_frame_get_buffer(frame_, 0) < 0) return MFX_ERR_MEMORY_ALLOC;
    // The encoder's own picture starts out zero; what a picture does not write keeps
    // what it held.
    for (int plane = 0; plane < 3 && frame_->data[plane] != nullptr; ++plane)
        std::memset(frame_->data[plane], 0,
                    static_cast<size_t>(frame_->linesize[plane]) * static_cast<size_t>(plane == 0 ? c->height : c->height / 2));
    if (info.FourCC == MFX_FOURCC_RGB4 || info.FourCC == MFX_FOURCC_P010) {
        // libswscale's default colours: studio-range BT.601.
        const AVPixelFormat source = info.FourCC == MFX_FOURCC_RGB4 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_P010LE;
        converter_ = sws_getContext(c->width, c->height, source, c->width, c->height, format,
                                    SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
        if (converter_ == nullptr) return MFX_ERR_MEMORY_ALLOC;
    }
    SplitParameterSets(c->extradata, static_cast<size_t>(c->extradata_size), hevc_);
    if (sps_.empty() || pps_.empty()) return MFX_ERR_UNDEFINED_BEHAVIOR;
    return MFX_ERR_NONE;
}

void StandInCodec::SplitParameterSets(const uint8_t* data, size_t size, bool hevc) {
    vps_.clear();
    sps_.clear();
    pps_.clear();
    if (data == nullptr) return;
    ForEachNal(data, size, [&](const uint8_t* nal, size_t length) {
        const int type = hevc ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
        std::vector<uint8_t>* target = nullptr;
        if (hevc)
            target = type == 32 ? &vps_ : type == 33 ? &sps_ : type == 34 ? &pps_ : nullptr;
        else
            target = type == 7 ? &sps_ : type == 8 ? &pps_ : nullptr;
        if (target == nullptr) return;  // SEI and the like stay out
        target->insert(target->end(), kStartCode, kStartCode + sizeof kStartCode);
        target->insert(target->end(), nal, nal + length);
    });
}

mfxStatus StandInCodec::Encode(const mfxU8* first, const mfxU8* second, size_t pitch, const mfxFrameInfo& info, int64_t order,
                               Kind kind) {
    if (shared_) {
        // The picture is coded once, by the first region to submit it.
        if (draining_) return MFX_ERR_NOT_INITIALIZED;
        Shared& shared = *shared_;
        if (order < shared.coded) return MFX_ERR_NONE;
        if (order > shared.coded) return MFX_ERR_UNDEFINED_BEHAVIOR;
        const mfxStatus status = shared.codec.Encode(first, second, pitch, info, order, kind);
        if (status < MFX_ERR_NONE) return status;
        ++shared.coded;
        shared.Distribute();
        return MFX_ERR_NONE;
    }
    if (context_ == nullptr || draining_) return MFX_ERR_NOT_INITIALIZED;
    if (av_frame_make_writable(frame_) < 0) return MFX_ERR_MEMORY_ALLOC;
    const int width = context_->width, height = context_->height;
    if (converter_ != nullptr) {
        // One packed plane of four bytes a pixel, or two planes of two bytes a sample.
        const size_t bytes = info.FourCC == MFX_FOURCC_RGB4 ? 4 : 2;
        const uint8_t* planes[4] = {first + info.CropY * pitch + bytes * info.CropX, nullptr, nullptr, nullptr};
        if (info.FourCC == MFX_FOURCC_P010) planes[1] = second + (info.CropY / 2) * pitch + bytes * info.CropX;
        const int strides[4] = {static_cast<int>(pitch), static_cast<int>(pitch), 0, 0};
        if (sws_scale(converter_, planes, strides, 0, height, frame_->data, frame_->linesize) != height)
            return MFX_ERR_DEVICE_FAILED;
        return Submit(order, kind);
    }
    // Only the crop's pixels: the column and row an odd crop adds keep what the
    // picture held there.
    const mfxU8* y = first;
    const mfxU8* uv = second;
    const int cropWidth = std::min<int>(info.CropW, width), cropHeight = std::min<int>(info.CropH, height);
    for (int row = 0; row < cropHeight; ++row)
        std::memcpy(frame_->data[0] + row * frame_->linesize[0], y + (info.CropY + row) * pitch + info.CropX,
                    static_cast<size_t>(cropWidth));
    for (int row = 0; row < (cropHeight + 1) / 2; ++row) {
        const mfxU8* source = uv + (info.CropY / 2 + row) * pitch + info.CropX;
        uint8_t* u = frame_->data[1] + row * frame_->linesize[1];
        uint8_t* v = frame_->data[2] + row * frame_->linesize[2];
        for (int i = 0; i < (cropWidth + 1) / 2; ++i) {
            u[i] = source[2 * i];
            v[i] = source[2 * i + 1];
        }
    }
    return Submit(order, kind);
}

mfxStatus StandInCodec::Submit(int64_t order, Kind kind) {
    frame_->pts = order;
    switch (kind) {
    case Kind::kIdr:
    case Kind::kIntra: frame_->pict_type = AV_PICTURE_TYPE_I; break;
    case Kind::kPredicted: frame_->pict_type = AV_PICTURE_TYPE_P; break;
    default: frame_->pict_type = AV_PICTURE_TYPE_NONE; break;
    }
    if (openGop_) {
        // x265 in an open GOP makes every intra picture after the first a CRA picture,
        // an IDR picture too: a later IDR picture starts a codec of its own, at which
        // nothing before it refers (as at any IDR picture).
        if (kind == Kind::kIdr && submitted_ > 0) {
            const mfxStatus restarted = Restart();
            if (restarted < MFX_ERR_NONE) return restarted;
        }
        // libx265 makes an intra picture asked for an IDR picture while forced-idr is set.
        if (av_opt_set(context_->priv_data, "forced-idr", kind == Kind::kIntra ? "0" : "1", 0) < 0)
            return MFX_ERR_DEVICE_FAILED;
    }
    ++submitted_;
    if (avcodec_send_frame(context_, frame_) < 0) return MFX_ERR_DEVICE_FAILED;
    return Receive();
}

mfxStatus StandInCodec::Drain() {
    if (shared_) {
        draining_ = true;
        const mfxStatus status = shared_->codec.Drain();
        if (status < MFX_ERR_NONE) return status;
        shared_->Distribute();
        return MFX_ERR_NONE;
    }
    if (context_ == nullptr) return MFX_ERR_NOT_INITIALIZED;
    if (!draining_) {
        draining_ = true;
        if (avcodec_send_frame(context_, nullptr) < 0) return MFX_ERR_DEVICE_FAILED;
    }
    return Receive();
}

mfxStatus StandInCodec::Receive() {
    for (;;) {
        const int ret = avcodec_receive_packet(context_, packet_);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return MFX_ERR_NONE;
        if (ret < 0) return MFX_ERR_DEVICE_FAILED;
        Packet coded;
        coded.order = packet_->pts;
        coded.key = IsIdrPicture(packet_->data, static_cast<size_t>(packet_->size), hevc_);
        size_t statsSize = 0;
        const uint8_t* stats = av_packet_get_side_data(packet_, AV_PKT_DATA_QUALITY_STATS, &statsSize);
        if (stats != nullptr && statsSize >= 5) {
            switch (stats[4]) {
            case AV_PICTURE_TYPE_I: coded.pictType = 'I'; break;
            case AV_PICTURE_TYPE_P: coded.pictType = 'P'; break;
            case AV_PICTURE_TYPE_B: coded.pictType = 'B'; break;
            default: break;
            }
        }
        // Intel's runtime repeats the parameter sets in front of every IDR picture.
        if (coded.key) {
            coded.data = vps_;
            coded.data.insert(coded.data.end(), sps_.begin(), sps_.end());
            coded.data.insert(coded.data.end(), pps_.begin(), pps_.end());
        }
        coded.data.insert(coded.data.end(), packet_->data, packet_->data + packet_->size);
        av_packet_unref(packet_);
        ready_.push_back(std::move(coded));
    }
}

StandInCodec::Packet StandInCodec::Pop() {
    Packet front = std::move(ready_.front());
    ready_.pop_front();
    return front;
}

size_t StandInCodec::LargestWaiting() const {
    size_t largest = 0;
    for (const Packet& packet : ready_) largest = std::max(largest, packet.data.size());
    return largest;
}
