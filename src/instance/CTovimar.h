// The process-wide encoder instance: one output file at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/thread/mutex.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/fifo.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "ITovimar.h"
#include "TovimarOpenParams.h"
#include "convert/CResamplerTail.h"
#include "encoders/CExternalEncoder.h"
#include "instance/CFrameBufferPool.h"
#include "instance/CLibraryEncoder.h"
#include "platform/WinTypes.h"

using TovimarInterface::ErrorCallback;
using TovimarInterface::ITovimar;
using TovimarInterface::TovimarOpenParams;
using TovimarInterface::VideoPlanes;

// Bytes libswscale may read past the last pixel of its source picture.
inline constexpr int kScalerReadPadding = 64;

class CTovimar final : public ITovimar {
public:
    // The one instance of the process, constructed on first use (also by a NULL out-pointer).
    static CTovimar& Instance();

    // IUnknown: nothing is counted; the instance lives until the library is unloaded.
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // Opening and closing (CTovimarOpen.cpp).
    int Open(ErrorCallback errorCallback, const char* fileName, const TovimarOpenParams* params) override;
    void Close() override;

    // Video (CTovimarVideo.cpp).
    int EncodeImage(int frameIndex, uint8_t* bgr24) override;
    int WritePacket(int pts, const uint8_t* data, int size, int keyFrame) override;
    int EncodeAVFrame(int pts, AVFrame* frame) override;
    int EncodePlanes(int pts, const VideoPlanes* planes) override;

    // Audio (CTovimarAudio.cpp).
    int WriteAudio(const uint8_t* pcm, int bytes) override;
    int WriteAudioPlanar(const uint8_t* left, const uint8_t* right, int bytes) override;

    // Accessors (CTovimar.cpp).
    uint8_t* GetSourceBuffer() override;
    uint32_t GetAudioMs() override;
    void SetMaxAudioMs(uint32_t ms) override;
    void GetAudioStreamFormat(int* channels, int* sampleFormat, int* sampleRate) override;
    int64_t GetBytesWritten() override;
    AVFrame* AllocFrame(int width, int height) override;
    void FreeFrame(AVFrame* frame) override;

    // Image conversion and flipping (CTovimarImage.cpp).
    int ImageConv(const uint8_t* src, AVFrame* dst, int srcWidth, int srcHeight, int dstWidth, int dstHeight,
                  int srcStride, int dstStride, int srcFormat, int dstFormat, int swsflags) override;
    int FlipImage(uint8_t* src, uint8_t* dst, int width, int height, int format, int unused, int srcStep,
                  int dstStep) override;

    // Encoder probes (CTovimarProbe.cpp).
    int ProbeEncoder(int kind, int* ok) override;

    uint32_t GetVideoFrameCount() override;

    // Writes one packet of the video stream (time stamps in the codec's time base);
    // used by the Quick Sync pipeline while Close drains it. Always true.
    static bool write_video_packet(AVPacket* packet, CTovimar* owner);

    // A float sample as a 32-bit integer sample: -1.0..1.0 onto the full range, values
    // outside clamped, NaN as 0 (CTovimarAudio.cpp).
    static int32_t float_to_s32_sample(float sample);
    // The planar form in which the resampler and WriteAudioPlanar deliver samples for a
    // codec format: 16-bit planes for a 16-bit codec, float planes for a 32-bit integer codec.
    static AVSampleFormat planar_input_format(AVSampleFormat codecFormat);
    // Bytes of one chunk of interleaved host audio: the most whole sample frames of
    // `frameBytes` bytes that fit 4096 bytes (0 when not even one fits).
    static int audio_chunk_bytes(int frameBytes);

    // Host identifier maps (CTovimarCodecMaps.cpp); they report through errorCallback_.
    AVCodecID video_codec_id_to_AVCodecID(int id, uint32_t codecTag, const struct AVCodecTag* const* tagTable);
    AVCodecID audio_codec_id_to_AVCodecID(int id);

private:
    // A feeding call's hold on the open file: admitted unless Open or Close is at work.
    class FeedingCall {
    public:
        explicit FeedingCall(CTovimar& owner);
        bool admitted() const { return lock_.owns_lock(); }

    private:
        std::shared_lock<std::shared_mutex> lock_;
    };
    // Open's and Close's hold on the file: waits for the feeding calls in progress.
    class FileChange {
    public:
        explicit FileChange(CTovimar& owner);
        ~FileChange();

    private:
        CTovimar& owner_;
        std::unique_lock<std::shared_mutex> lock_;
    };

    CTovimar();
    ~CTovimar();
    CTovimar(const CTovimar&) = delete;
    CTovimar& operator=(const CTovimar&) = delete;

    // Reports in the "%ls (error=%d)[\r\n<captured line>]" form through errorCallback_.
    void Report(const wchar_t* text, int code);

    // Stream and encoder set-up (CTovimarStreams.cpp).
    AVStream* add_video_stream(AVFormatContext* context, AVCodecID codecId, bool copyMode, int threadCount);
    AVStream* add_audio_stream(AVFormatContext* context, AVCodecID codecId);
    int open_video(AVStream* videoStream);
    int open_audio(AVStream* audioStream);
    int open_audio_resampler(int mode, const WAVEFORMATEX* inputFormat);
    void flush_encoders();

    // Audio helpers (CTovimarAudio.cpp).
    int limit_audio_duration(int bytes);
    int encode_and_write_audio(const uint8_t* left, const uint8_t* right, int bytes);

    // Open's checks of the host's block before anything is acquired (CTovimarOpen.cpp).
    bool check_open_params(const TovimarOpenParams& params);
    // False after a report when the container would hold `codec` (of `kind`, "video" or
    // "audio") where no reader finds it again (CTovimarOpen.cpp).
    bool container_carries(AVCodecID codec, const wchar_t* kind);
    // Close's work; the caller holds fileMutex_ exclusively (CTovimarOpen.cpp).
    void close_file();
    // Reports a failed write of the output file: the muxer's result, or the I/O
    // error a buffered write left behind. 0 when nothing failed.
    int output_error(int muxerResult) const;
    // Fills the source picture and the encoder's picture with black (CTovimarOpen.cpp).
    void clear_pictures();
    // True when the file's video stream takes packets the host encoded itself.
    bool copy_mode() const { return params_.videoCodecId == TovimarInterface::VIDEO_CODEC_COPY; }

    // Video encoding and writing (CTovimarVideo.cpp). encode_video hands `frame` (NULL drains)
    // to whichever encoder the file uses and writes every packet that comes out, its
    // stamps taken from the codec's time base to the stream's; a packet without pts from
    // an encoder without delay gets the frame's. With `report` failures are reported and
    // give 0; the drain at Close passes false, and its failed writes are counted for the
    // one report Close gives of them.
    int encode_video(const AVFrame* frame, bool report);
    // A packet of the drain at Close that the muxer did not take.
    void note_close_write_failure(int error) {
        if (closeWriteFailures_++ == 0) closeWriteError_ = error;
    }
    // Writes one prepared packet under writeMutex_, counting it; the muxer's result.
    int write_video_locked(AVPacket* packet);
    // Converts the host's BGR24 picture into yuvFrame for EncodeImage. 1 when the
    // picture was converted, 0 after a report (CTovimarImage.cpp).
    int convert_source_picture(const uint8_t* source);
    // Converts the host's picture into `target`'s planes; 1, or 0 after a report.
    int convert_into(const uint8_t* source, AVFrame* target, int srcWidth, int srcHeight, int srcStride);
    // Converts a picture of the encoder's odd size whole into `target` (planar 4:2:0 or
    // NV12); false when the conversion refused it.
    bool convert_odd_picture(const uint8_t* source, int srcStride, AVFrame* target);
    // True while a file with a video stream is open.
    bool video_open() const { return opened_.load() == 1 && videoStream_ != nullptr && videoCodecContext_ != nullptr; }

    // Audio encoding and writing (CTovimarAudio.cpp): the same for the audio encoder.
    int encode_audio(const AVFrame* frame, bool report);
    // Encodes what is left in the resampler and the plane FIFOs as a last frame (Close).
    void flush_audio_remainder();
    // Converts `frames` input sample frames of `chunk` (NULL and 0 frames: the
    // resampler's delay) and hands the result to encode_and_write_audio. Returns the
    // samples converted, -1 after a failed encode or write, -2 after a failed resampler.
    // Float input is made finite first (in place).
    int resample_and_encode(uint8_t* chunk, int frames);
    // Output samples kept free beyond the resampler's rate ratio for its filter delay.
    static constexpr int kResamplerSlack = 256;
    // Output samples that one piece of a chunk may convert into at most (see above).
    static constexpr int kPieceSamples = 8192;
    // Cuts one codec frame of `samples` samples per channel (short or padded with
    // silence up to the frame size when fewer are left) out of the plane FIFOs and encodes it.
    int encode_fifo_frame(int samples);
    // Bytes of one sample in each plane the host or the resampler delivers.
    int plane_sample_bytes() const;

    std::string fileName_;
    const AVOutputFormat* outputFormat_ = nullptr;
    AVFormatContext* formatContext_ = nullptr;
    AVStream* audioStream_ = nullptr;
    AVStream* videoStream_ = nullptr;
    // Streams carry no codec context in this media library: the instance owns one per stream.
    AVCodecContext* videoCodecContext_ = nullptr;
    AVCodecContext* audioCodecContext_ = nullptr;
    // Set when the video encoder is one of the library's own codec records.
    std::unique_ptr<CLibraryEncoder> videoLibraryEncoder_;
    SwrContext* swrContext_ = nullptr;
    // The count of what went into swrContext_ and came out, for the end of a stream
    // too short for the resampler's filter (flush_audio_remainder).
    std::unique_ptr<CResamplerTail> resamplerTail_;
    AVFifo* avFifoAudioData_ = nullptr;
    AVFifo* leftFifo_ = nullptr;
    AVFifo* rightFifo_ = nullptr;
    int inputSampleFormat_ = 0;
    int inputChannels_ = 0;
    int inputSampleRate_ = 0;
    int codecFrameBytes_ = 0;
    uint8_t** resampledData_ = nullptr;
    int resampledLinesize_ = 0;
    int maxResampledSamples_ = 0;
    int outputChannels_ = 0;
    uint8_t* chunkBuffer_ = nullptr;
    int inputBitsPerSample_ = 0;
    // Counters are read without the lock while the feeding threads update them.
    std::atomic<uint32_t> videoFrameCount_{0};
    std::atomic<uint32_t> inputBytesPerSecond_{0};
    std::atomic<uint64_t> acceptedAudioBytes_{0};
    std::atomic<int64_t> videoBytes_{0};
    std::atomic<int64_t> audioBytes_{0};
    std::atomic<int64_t> extradataBytes_{0};
    std::atomic<uint32_t> audioMs_{0};
    std::atomic<uint32_t> maxAudioMs_{0};
    // The encoder's picture and the codec frame being built. Their buffers come from the
    // pools below and are reference-counted, so that the encoders take references
    // instead of copies; one that an encoder still holds is not written again.
    AVFrame* yuvFrame = nullptr;
    AVFrame* audioFrame_ = nullptr;
    AVFrame* sourceFrame_ = nullptr;
    // The samples of audioFrame_'s current buffer (owned by that buffer).
    uint8_t* audioSamples_ = nullptr;
    std::unique_ptr<CFrameBufferPool> picturePool_;
    std::unique_ptr<CFrameBufferPool> samplePool_;
    boost::mutex writeMutex_;
    // Held shared by every feeding call and exclusively by Open and Close, so that a
    // Close racing a feeding call waits for it, and the call then finds no file.
    std::shared_mutex fileMutex_;
    // Open and Close calls waiting for or holding fileMutex_. Feeding calls that
    // arrive meanwhile return at once, so threads that keep feeding cannot hold
    // Close off.
    std::atomic<int> fileChanges_{0};
    // EncodeImage's scaler for the open file when the picture is resized; made at
    // the first picture, freed at Close.
    SwsContext* imageScaler_ = nullptr;
    // A host picture on its way into imageScaler_, padded for what the scaler reads
    // past its end.
    std::vector<uint8_t> scalerInput_;
    // EncodeImage's chroma planes of an NV12 picture before they are interleaved.
    std::vector<uint8_t> chromaPlanes_;
    TovimarOpenParams params_{};
    std::atomic<int> opened_{0};
    ErrorCallback errorCallback_ = nullptr;
    CExternalEncoder* externalEncoder_ = nullptr;
    // Packets of the drain at Close that could not be written, and the first failure's code.
    int closeWriteFailures_ = 0;
    int closeWriteError_ = 0;
    // Samples per channel handed to the audio encoder so far: the next frame's pts.
    int64_t audioSamplesEncoded_ = 0;
    // One codec frame's left and right planes on their way from the FIFOs into audioSamples_.
    std::vector<uint8_t> planeScratch_;
};

// The encoders that the last stream set-up looked up (CTovimarStreams.cpp); NULL when
// the lookup failed or found one of the library's own records.
extern const AVCodec* g_VideoCodec;
extern const AVCodec* g_AudioCodec;
// Samples per channel that audioSamples_ holds.
extern int g_AudioFrameSamples;
