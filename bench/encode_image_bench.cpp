// The whole EncodeImage path at 1080p (BGR24 in, an MPEG-4 part 2 file out) against the
// ffmpeg command line encoding the same raw frames with the same codec settings
// (fixed quality, GOP, one thread each). Prints frames per second of both and the ratio.
//
//   bench_encode_image_bench [--frames N] [--distinct N] [--rounds N] [--dir DIR]
//
// The command line reads the frames from a raw bgr24 file (written first and read once so
// that it sits in the page cache); the library gets the same frames from memory, as a host
// hands over captured pictures. The two run by turns for several rounds, and the best
// round of each counts (the machine may be shared).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Tovimar.h"

using namespace TovimarInterface;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 30, kQuality = 4, kKeySeconds = 2;
constexpr int kStride = kWidth * 3;  // a multiple of 4 already

void OnError(const wchar_t* text) { std::fwprintf(stderr, L"tovimar: %ls\n", text); }

// Screen-like content: gradients and a moving block, different in every frame.
std::vector<uint8_t> Frame(int n) {
    std::vector<uint8_t> f(static_cast<size_t>(kStride) * kHeight);
    const int bx = (n * 37) % (kWidth - 300), by = (n * 23) % (kHeight - 200);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = f.data() + static_cast<size_t>(y) * kStride;
        for (int x = 0; x < kWidth; ++x) {
            bool block = x >= bx && x < bx + 300 && y >= by && y < by + 200;
            row[3 * x + 0] = block ? 30 : static_cast<uint8_t>((x / 4 + n * 3) & 0xff);
            row[3 * x + 1] = block ? 200 : static_cast<uint8_t>((y / 3 + n) & 0xff);
            row[3 * x + 2] = block ? 240 : static_cast<uint8_t>(((x ^ y) >> 3) + n);
        }
    }
    return f;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

}  // namespace

int main(int argc, char** argv) {
    int frames = 240, distinct = 60, rounds = 3;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "tovimar_bench";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--frames") frames = std::atoi(argv[i + 1]);
        else if (a == "--distinct") distinct = std::atoi(argv[i + 1]);
        else if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
        else if (a == "--dir") dir = argv[i + 1];
    }
    if (frames <= 0 || distinct <= 0 || frames % distinct != 0 || rounds <= 0) {
        std::fprintf(stderr, "--frames must be a positive multiple of --distinct\n");
        return 2;
    }
    std::filesystem::create_directories(dir);
    const std::string raw = (dir / "frames.bgr24").string();
    const std::string ours = (dir / "tovimar.mp4").string();
    const std::string theirs = (dir / "ffmpeg.mp4").string();

    std::vector<std::vector<uint8_t>> pictures;
    {
        std::ofstream out(raw, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < distinct; ++i) {
            pictures.push_back(Frame(i));
            out.write(reinterpret_cast<const char*>(pictures.back().data()),
                      static_cast<std::streamsize>(pictures.back().size()));
        }
    }
    {
        // Read once so that the command line reads from the page cache.
        std::ifstream in(raw, std::ios::binary);
        std::vector<char> buffer(1 << 20);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        }
    }

    ITovimar* t = nullptr;
    CreateTovimarInstance(&t);
    {
        // The conversion must really happen, or the comparison means nothing.
        AVFrame* f = t->AllocFrame(16, 16);
        std::vector<uint8_t> white(48 * 16, 255);
        int ok = t->ImageConv(white.data(), f, 16, 16, 16, 16, 48, 0, IMAGE_FORMAT_BGR24, IMAGE_FORMAT_YUV420P, 0);
        t->FreeFrame(f);
        if (ok != 1) std::fprintf(stderr, "warning: ImageConv (BGR24 to YUV420P) does not work in this build\n");
    }
    TovimarOpenParams p;
    std::memset(&p, 0, sizeof p);
    p.srcWidth = p.dstWidth = kWidth;
    p.srcHeight = p.dstHeight = kHeight;
    p.frameRate = kFps;
    p.videoQuality = kQuality;
    p.keyFrameSeconds = kKeySeconds;
    p.videoCodecId = VIDEO_CODEC_MPEG4;
    p.audioCodecId = AUDIO_CODEC_NONE;
    p.threadCount = 1;

    char command[2048];
    std::snprintf(command, sizeof command,
                  "ffmpeg -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt bgr24 -s %dx%d -r %d "
                  "-stream_loop %d -i '%s' -threads 1 -filter_threads 1 -c:v mpeg4 -q:v %d -g %d '%s'",
                  kWidth, kHeight, kFps, frames / distinct - 1, raw.c_str(), kQuality, kKeySeconds * kFps,
                  theirs.c_str());
    double oursSeconds = 1e30, theirsSeconds = 1e30;
    uint32_t written = 0;
    for (int round = 0; round < rounds; ++round) {
        std::filesystem::remove(ours);
        auto start = Clock::now();
        if (t->Open(OnError, ours.c_str(), &p) != 1) return 1;
        for (int i = 0; i < frames; ++i)
            if (t->EncodeImage(i, pictures[static_cast<size_t>(i % distinct)].data()) != 1) return 1;
        t->Close();
        const double a = Seconds(start, Clock::now());
        written = t->GetVideoFrameCount();

        start = Clock::now();
        int status = std::system(command);
        const double b = Seconds(start, Clock::now());
        if (status != 0) {
            std::fprintf(stderr, "the ffmpeg command line failed (%d): %s\n", status, command);
            return 1;
        }
        std::printf("  round %d: library %.1f fps, command line %.1f fps\n", round + 1, frames / a, frames / b);
        oursSeconds = std::min(oursSeconds, a);
        theirsSeconds = std::min(theirsSeconds, b);
    }

    const double oursFps = frames / oursSeconds, theirsFps = frames / theirsSeconds;
    std::printf("EncodeImage path, %dx%d BGR24 to MPEG-4 part 2 (q %d, GOP %d, 1 thread), %d frames, best of %d\n",
                kWidth, kHeight, kQuality, kKeySeconds * kFps, frames, rounds);
    std::printf("  libTovimar EncodeImage : %8.1f fps  (%u packets, %ju bytes)\n", oursFps, written,
                static_cast<uintmax_t>(std::filesystem::file_size(ours)));
    std::printf("  ffmpeg command line    : %8.1f fps  (%ju bytes)\n", theirsFps,
                static_cast<uintmax_t>(std::filesystem::file_size(theirs)));
    std::printf("  ratio (library / command line): %.2f\n", oursFps / theirsFps);
    std::filesystem::remove(raw);
    return 0;
}
