// Reads a written media file back with libavformat/libavcodec for checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace testsupport {

struct StreamInfo {
    int index = 0;
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codecId = AV_CODEC_ID_NONE;
    uint32_t codecTag = 0;
    int width = 0, height = 0;
    int format = -1;  // pixel or sample format of the codec parameters
    int sampleRate = 0, channels = 0;
    AVRational timeBase{0, 1};
    std::vector<uint8_t> extradata;
};

struct PacketInfo {
    int stream = 0;
    int64_t pts = AV_NOPTS_VALUE, dts = AV_NOPTS_VALUE, duration = 0;
    int flags = 0;
    int size = 0;
    std::vector<uint8_t> data;
};

// A decoded picture, converted to `format` (tightly packed planes, no padding).
struct Picture {
    int width = 0, height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int64_t pts = AV_NOPTS_VALUE;
    std::vector<uint8_t> planes[4];
    int linesize[4] = {0, 0, 0, 0};
};

class MediaFile {
public:
    // Opens the file and reads all packets; false when libavformat cannot open it.
    bool Open(const std::string& path);
    const std::string& Error() const { return error_; }
    const std::string& FormatName() const { return formatName_; }
    const std::vector<StreamInfo>& Streams() const { return streams_; }
    const std::vector<PacketInfo>& Packets() const { return packets_; }
    std::vector<PacketInfo> PacketsOf(int stream) const;
    // Decodes every packet of a video stream, each picture converted to `format`.
    std::vector<Picture> DecodeVideo(int stream, AVPixelFormat format = AV_PIX_FMT_YUV420P) const;
    // Decodes an audio stream into interleaved float samples.
    std::vector<float> DecodeAudio(int stream, int* channels = nullptr, int* sampleRate = nullptr) const;
    // Container duration in seconds of a stream: last pts + duration - first pts.
    double StreamSeconds(int stream) const;

private:
    std::string path_, error_, formatName_;
    std::vector<StreamInfo> streams_;
    std::vector<PacketInfo> packets_;
};

// Peak signal-to-noise ratio of two equally sized byte arrays (99 when identical).
double Psnr(const uint8_t* a, const uint8_t* b, size_t count);
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// A fresh file path under the test output directory, named after the running test.
std::string OutputPath(const std::string& fileName);

}  // namespace testsupport
