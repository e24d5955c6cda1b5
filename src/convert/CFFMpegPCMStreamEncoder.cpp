#include "convert/CFFMpegPCMStreamEncoder.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include "common/ErrorReport.h"
#include "common/SampleArrays.h"
#include "platform/GuidText.h"
#include "platform/WideFormat.h"

namespace {

constexpr size_t kDumpLineChars = 100;

void AppendLine(std::wstring& out, const wchar_t* format, unsigned value) {
    wchar_t line[kDumpLineChars];
    platform::FormatWide(line, kDumpLineChars, format, value);
    out += line;
}

// KSDATAFORMAT_SUBTYPE_PCM: the samples of an extensible format are integers.
constexpr GUID kSubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

AVSampleFormat InputSampleFormat(const WAVEFORMATEXTENSIBLE& format) {
    switch (format.Format.wBitsPerSample) {
        case 8: return AV_SAMPLE_FMT_U8;
        case 16: return AV_SAMPLE_FMT_S16;
        case 32:
            // 32-bit capture data is float, unless an extensible format says integer.
            if (format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.SubFormat == kSubtypePcm)
                return AV_SAMPLE_FMT_S32;
            return AV_SAMPLE_FMT_FLT;
        case 64: return AV_SAMPLE_FMT_DBL;
        default: return AV_SAMPLE_FMT_NONE;
    }
}

// Float samples that are not numbers become silence and those beyond full scale
// are clamped, so the resampler and the sink only ever see finite audio.
template <class T>
void MakeFloatSafe(uint8_t* data, size_t bytes) {
    for (size_t at = 0; at + sizeof(T) <= bytes; at += sizeof(T)) {
        T value;
        std::memcpy(&value, data + at, sizeof(T));
        const T safe = std::isnan(value) ? T(0) : std::clamp(value, T(-1), T(1));
        if (std::memcmp(&safe, &value, sizeof(T)) != 0) std::memcpy(data + at, &safe, sizeof(T));
    }
}

// Layout of the input: the capture device's channel mask when it describes
// exactly nChannels channels, else the default layout for that many channels.
void InputLayout(const WAVEFORMATEXTENSIBLE& format, bool singleChannelSource, AVChannelLayout* layout) {
    const int channels = format.Format.nChannels;
    if (format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && !singleChannelSource &&
        std::popcount(format.dwChannelMask) == channels &&
        av_channel_layout_from_mask(layout, format.dwChannelMask) == 0)
        return;
    av_channel_layout_default(layout, channels);
}

void ReportUnsupported(ErrorCallback callback, const wchar_t* what, const WAVEFORMATEXTENSIBLE* format) {
    std::wstring text = what;
    if (format) text += L"\r\n" + CFFMpegPCMStreamEncoder::DumpWaveFormat(*format);
    report_error(callback, text.c_str(), 0);
}

}  // namespace

void CFFMpegPCMStreamEncoder::PlanesDeleter::operator()(uint8_t** planes) const {
    av_freep(&planes[0]);  // one block of sample data starting at plane 0
    av_freep(&planes);
}
void CFFMpegPCMStreamEncoder::BufferDeleter::operator()(uint8_t* buffer) const { av_free(buffer); }

CFFMpegPCMStreamEncoder::~CFFMpegPCMStreamEncoder() { Cleanup(); }

void CFFMpegPCMStreamEncoder::Cleanup() {
    inputFifo_.reset();
    swrContext_.reset();
    outputPlanes_.reset();
    chunkBuffer_.reset();
    flushStage_ = FlushStage::ShortChunk;
}

std::wstring CFFMpegPCMStreamEncoder::DumpWaveFormat(const WAVEFORMATEXTENSIBLE& format) {
    std::wstring out;
    const WAVEFORMATEX& f = format.Format;
    AppendLine(out, L"pInputwfx->Format.wFormatTag : %u\r\n", f.wFormatTag);
    AppendLine(out, L"pInputwfx->Format.nChannels : %u\r\n", f.nChannels);
    AppendLine(out, L"pInputwfx->Format.nSamplesPerSec : %u\r\n", f.nSamplesPerSec);
    AppendLine(out, L"pInputwfx->Format.nAvgBytesPerSec : %u\r\n", f.nAvgBytesPerSec);
    AppendLine(out, L"pInputwfx->Format.wBitsPerSample : %u\r\n", f.wBitsPerSample);
    AppendLine(out, L"pInputwfx->Format.cbSize : %u\r\n", f.cbSize);
    if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        out += L"pInputwfx->Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE\r\n";
        AppendLine(out, L"pInputwfx->dwChannelMask : %u\r\n", format.dwChannelMask);
        AppendLine(out, L"pInputwfx->Samples[Union].wValidBitsPerSample,wSamplesPerBlock,wReserved : %u\r\n",
                   format.Samples.wValidBitsPerSample);
        wchar_t line[kDumpLineChars];
        platform::FormatWide(line, kDumpLineChars, L"pInputwfx->SubFormat : %ls\r\n",
                             platform::GuidToString(format.SubFormat).c_str());
        out += line;
    }
    return out;
}

int CFFMpegPCMStreamEncoder::Init(ErrorCallback errorCallback, const WAVEFORMATEXTENSIBLE* format,
                                  uint8_t singleChannelSource, int channelCopyMode, int outChannels,
                                  int outSampleFormat, int outSampleRate) {
    singleChannelSource_ = singleChannelSource;
    channelCopyMode_ = channelCopyMode;
    if (errorCallback == nullptr) return 0;
    Cleanup();
    errorCallback_ = errorCallback;

    if (format == nullptr) {
        ReportUnsupported(errorCallback_, L"Unsupported input format: no format given", nullptr);
        return 0;
    }
    const WAVEFORMATEX& in = format->Format;
    const AVSampleFormat inFormat = InputSampleFormat(*format);
    if (inFormat == AV_SAMPLE_FMT_NONE) {
        ReportUnsupported(errorCallback_, L"Unsupported input format: wBitsPerSample must be 8, 16, 32 or 64",
                          format);
        return 0;
    }
    if (in.nChannels < 1) {
        ReportUnsupported(errorCallback_, L"Unsupported input format: nChannels must be at least 1", format);
        return 0;
    }
    // The sink and the channel copy work on exactly two planes.
    const AVSampleFormat outFormat = static_cast<AVSampleFormat>(outSampleFormat);
    if (outChannels != 2 || outSampleFormat <= AV_SAMPLE_FMT_NONE || outSampleFormat >= AV_SAMPLE_FMT_NB ||
        !av_sample_fmt_is_planar(outFormat) || outSampleRate <= 0) {
        wchar_t text[kReportChars];
        platform::FormatWide(text, kReportChars,
                             L"Unsupported output format: two planes of a planar sample format are needed "
                             L"(outChannels %d, outSampleFormat %d, outSampleRate %d)",
                             outChannels, outSampleFormat, outSampleRate);
        ReportUnsupported(errorCallback_, text, nullptr);
        return 0;
    }

    inputBitsPerSample_ = in.wBitsPerSample;
    inputSampleFormat_ = inFormat;
    inputChannels_ = in.nChannels;
    // A rate the resampler cannot use (0, or beyond the int range, which turns
    // negative here) fails its start below, with the format in the report.
    inputSampleRate_ = static_cast<int>(in.nSamplesPerSec);
    inputBytesPerSample_ = av_get_bytes_per_sample(inFormat);
    outputChannels_ = outChannels;
    outputSampleFormat_ = outFormat;
    outputSampleRate_ = outSampleRate;
    outputBytesPerSample_ = av_get_bytes_per_sample(outFormat);

    AVChannelLayout inLayout{};
    AVChannelLayout outLayout{};
    InputLayout(*format, singleChannelSource_ != 0, &inLayout);
    av_channel_layout_default(&outLayout, outChannels);
    SwrContext* swr = nullptr;
    const int allocResult = swr_alloc_set_opts2(&swr, &outLayout, outFormat, outSampleRate, &inLayout, inFormat,
                                                inputSampleRate_, 0, nullptr);
    swrContext_.reset(swr);
    // The resampler refuses unusable layouts, formats and rates either while its
    // options are set or when it starts; both are reported as a failed start.
    // Only a context that cannot be allocated at all goes unreported.
    const bool noContext = allocResult == AVERROR(ENOMEM) || (allocResult >= 0 && swr == nullptr);
    int initResult = allocResult;
    if (!noContext && initResult >= 0) initResult = swr_init(swr);
    if (!noContext && initResult >= 0)
        initResult = tail_.Init(outLayout, outFormat, outSampleRate, inLayout, inFormat, inputSampleRate_);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (noContext) return 0;
    if (initResult < 0) {
        std::wstring text = L"Failed to swr_init\r\n" + DumpWaveFormat(*format);
        report_error(errorCallback_, text.c_str(), initResult);
        return 0;
    }

    // A chunk converts into at most kPieceSamples samples: at a large rate ratio it is
    // shorter than kChunkFrames (at least one frame, whose output may take several
    // sink calls). The planes are sized for one chunk's output, not for the FIFO's.
    const int outRate = outSampleRate;
    chunkFrames_ = kChunkFrames;
    if (av_rescale_rnd(kChunkFrames, outRate, inputSampleRate_, AV_ROUND_UP) + kSlackSamples > kPieceSamples)
        chunkFrames_ = static_cast<int>(std::clamp<int64_t>(
            av_rescale_rnd(kPieceSamples - kSlackSamples, inputSampleRate_, outRate, AV_ROUND_DOWN), 1, kChunkFrames));
    const int capacity = static_cast<int>(std::min<int64_t>(
        kPieceSamples, av_rescale_rnd(chunkFrames_, outRate, inputSampleRate_, AV_ROUND_UP) + kSlackSamples));
    uint8_t** planes = nullptr;
    const int planesResult =
        alloc_samples_array_and_data(&planes, &outputLinesize_, outChannels, capacity, outFormat);
    outputPlanes_.reset(planes);
    if (planesResult < 0) {
        report_bare(errorCallback_, L"failed to allocate memory: alloc_samples_array_and_data");
        return 0;
    }
    outputCapacity_ = capacity;

    // The FIFO must hold at least one chunk, also for sources with many wide channels.
    chunkBytes_ = inputChannels_ * inputBytesPerSample_ * chunkFrames_;
    inputFifo_.reset(av_fifo_alloc2(std::max(kFifoBytes, chunkBytes_), 1, 0));
    if (!inputFifo_) {
        report_bare(errorCallback_, L"failed to allocate memory: av_fifo_alloc");
        return 0;
    }

    chunkBuffer_.reset(static_cast<uint8_t*>(av_malloc(chunkBytes_)));
    if (!chunkBuffer_) {
        report_bare(errorCallback_, L"failed to allocate memory: av_malloc");
        return 0;
    }
    return 1;
}

int CFFMpegPCMStreamEncoder::Write(const uint8_t* data, int bytes, PCMSinkCallback sink, void* context) {
    if (data == nullptr || bytes <= 0 || sink == nullptr) return 0;
    if (!inputFifo_ || !chunkBuffer_) return 0;  // no complete Init

    // Write what fits, convert every whole chunk, repeat: a block larger than the
    // FIFO goes through piece by piece and nothing unread is overwritten.
    AVFifo* fifo = inputFifo_.get();
    size_t offset = 0;
    const size_t total = static_cast<size_t>(bytes);
    while (offset < total) {
        const size_t piece = std::min(av_fifo_can_write(fifo), total - offset);
        if (piece > 0 && av_fifo_write(fifo, data + offset, piece) < 0) return 0;
        offset += piece;
        while (av_fifo_can_read(fifo) >= static_cast<size_t>(chunkBytes_)) {
            av_fifo_read(fifo, chunkBuffer_.get(), chunkBytes_);
            if (ConvertChunk(chunkFrames_, sink, context) < 0) return 0;
        }
    }
    return 1;
}

int CFFMpegPCMStreamEncoder::Flush(PCMSinkCallback sink, void* context) {
    if (sink == nullptr || !inputFifo_ || !chunkBuffer_) return 0;
    int step = 0;
    while ((step = FlushPiece(sink, context)) == 1) {
    }
    return step == 0 ? 1 : 0;
}

int CFFMpegPCMStreamEncoder::FlushPiece(PCMSinkCallback sink, void* context) {
    if (sink == nullptr || !inputFifo_ || !chunkBuffer_) return -1;
    int converted = 0;
    switch (flushStage_) {
        case FlushStage::ShortChunk: {
            // The whole sample frames of the last, short chunk (a part frame is no sample).
            flushStage_ = FlushStage::Resampler;
            AVFifo* fifo = inputFifo_.get();
            const size_t frameBytes = static_cast<size_t>(inputChannels_) * inputBytesPerSample_;
            const size_t frames = av_fifo_can_read(fifo) / frameBytes;
            if (frames > 0) {
                av_fifo_read(fifo, chunkBuffer_.get(), frames * frameBytes);
                const uint8_t* input = TakeChunk(static_cast<int>(frames));
                // What the planes cannot take waits in the resampler for its flush.
                converted = Resample(&input, static_cast<int>(frames), sink, context);
                if (converted < 0) break;
                if (converted > 0) return 1;
            }
            [[fallthrough]];
        }
        case FlushStage::Resampler:
            // What the resampler holds back, a plane's room at a time.
            converted = Resample(nullptr, 0, sink, context);
            if (converted < 0) break;
            if (converted > 0) return 1;
            flushStage_ = FlushStage::Tail;
            [[fallthrough]];
        case FlushStage::Tail:
            // A stream shorter than the resampler's filter has not come out in full.
            if (tail_.Missing() > 0) {
                const int samples = tail_.Fill(outputPlanes_.get(), outputCapacity_);
                if (samples > 0) {
                    Deliver(samples, sink, context);
                    return 1;
                }
            }
            break;
    }
    // The next Write begins a new stream: the resampler starts afresh.
    if (Restart() < 0) return -1;
    return converted < 0 ? -1 : 0;
}

int CFFMpegPCMStreamEncoder::Restart() {
    flushStage_ = FlushStage::ShortChunk;
    av_fifo_reset2(inputFifo_.get());
    tail_.Restart();
    const int ret = swr_init(swrContext_.get());
    if (ret < 0) {
        report_error(errorCallback_, L"Failed to swr_init", ret);
        Cleanup();
        return -1;
    }
    return 0;
}

const uint8_t* CFFMpegPCMStreamEncoder::TakeChunk(int frames) {
    uint8_t* chunk = chunkBuffer_.get();
    const size_t bytes = static_cast<size_t>(frames) * inputChannels_ * inputBytesPerSample_;
    if (inputSampleFormat_ == AV_SAMPLE_FMT_FLT) MakeFloatSafe<float>(chunk, bytes);
    if (inputSampleFormat_ == AV_SAMPLE_FMT_DBL) MakeFloatSafe<double>(chunk, bytes);
    tail_.Fed(chunk, frames);
    return chunk;
}

int CFFMpegPCMStreamEncoder::ConvertChunk(int frames, PCMSinkCallback sink, void* context) {
    const uint8_t* input = TakeChunk(frames);
    int samples = Resample(&input, frames, sink, context);
    // Full planes: the resampler holds more output. Asked with no new input (but not
    // for its flush), it gives that out, up to twice the chunk's share of the output
    // rate: once its filter has filled (at the 32nd input frame), a resampler owes the
    // output of 17 frames at once, many seconds at a source of a few hertz, and hands
    // it out over the next chunks instead, so that no one Write floods the sink.
    const int64_t limit =
        2 * av_rescale_rnd(frames, outputSampleRate_, inputSampleRate_, AV_ROUND_UP) + outputCapacity_;
    for (int64_t given = samples; samples == outputCapacity_ && given < limit; given += samples)
        samples = Resample(&input, 0, sink, context);
    return samples < 0 ? -1 : 0;
}

int CFFMpegPCMStreamEncoder::Resample(const uint8_t** input, int frames, PCMSinkCallback sink, void* context) {
    uint8_t** planes = outputPlanes_.get();
    const int samples = swr_convert(swrContext_.get(), planes, outputCapacity_, input, frames);
    if (samples < 0) {
        report_bare(errorCallback_, L"Failed to swr_convert");
        return -1;
    }
    tail_.Gave(samples);
    // No samples (the resampler is still filling its delay line): nothing to deliver.
    if (samples > 0) Deliver(samples, sink, context);
    return samples;
}
void CFFMpegPCMStreamEncoder::Deliver(int samples, PCMSinkCallback sink, void* context) {
    uint8_t** planes = outputPlanes_.get();
    const int size = av_samples_get_buffer_size(nullptr, outputChannels_, samples, outputSampleFormat_, 1);
    if (size <= 0) return;
    if (singleChannelSource_) {
        const size_t planeBytes = static_cast<size_t>(size / outputChannels_);
        if (channelCopyMode_ == 0)
            std::memcpy(planes[1], planes[0], planeBytes);
        else if (channelCopyMode_ == 1)
            std::memcpy(planes[0], planes[1], planeBytes);
    }
    sink(planes[0], planes[1], size, context);
}
