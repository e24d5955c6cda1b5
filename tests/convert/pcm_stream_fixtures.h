// Formats, signals and sink recorders shared by the PCM converter and mixer tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "TovimarTypes.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator interface (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace pcmtest {

// KSDATAFORMAT_SUBTYPE_PCM
constexpr GUID kSubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

inline WAVEFORMATEXTENSIBLE Format(int channels, int rate, int bits, bool extensible = false, DWORD mask = 0) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag =
        extensible ? WAVE_FORMAT_EXTENSIBLE : (bits == 32 ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM);
    f.Format.nChannels = static_cast<WORD>(channels);
    f.Format.nSamplesPerSec = static_cast<DWORD>(rate);
    f.Format.wBitsPerSample = static_cast<WORD>(bits);
    f.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.Format.nAvgBytesPerSec = static_cast<DWORD>(rate) * f.Format.nBlockAlign;
    f.Format.cbSize = extensible ? 22 : 0;
    if (extensible) {
        f.Samples.wValidBitsPerSample = static_cast<WORD>(bits);
        f.dwChannelMask = mask;
        f.SubFormat = kSubtypePcm;
    }
    return f;
}

template <class T>
std::vector<uint8_t> Bytes(const std::vector<T>& samples) {
    std::vector<uint8_t> bytes(samples.size() * sizeof(T));
    if (!bytes.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

template <class T>
std::vector<T> Samples(const std::vector<uint8_t>& bytes) {
    std::vector<T> samples(bytes.size() / sizeof(T));
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(T));
    return samples;
}

// Interleaved 16-bit stereo sine: left at `hz`, right at 1.5 x `hz`.
inline std::vector<uint8_t> SineS16(int frames, int rate, double hz, double amplitude = 0.5) {
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        samples[2 * i] = static_cast<int16_t>(std::lround(32767 * amplitude * std::sin(2 * M_PI * hz * i / rate)));
        samples[2 * i + 1] =
            static_cast<int16_t>(std::lround(32767 * amplitude * std::sin(2 * M_PI * 1.5 * hz * i / rate)));
    }
    return Bytes(samples);
}

// Bytes of heap in use by the whole process. A sanitizer's allocator takes every
// allocation, so its own count is read there; otherwise glibc's (chunks in use and
// mapped blocks).
inline size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

// Everything handed to a sink, with the calling thread of each call.
struct SinkLog {
    std::mutex lock;
    std::vector<int> sizes;
    std::vector<std::thread::id> threads;
    std::vector<uint8_t> left, right;

    static void Sink(const uint8_t* l, const uint8_t* r, int bytes, void* context) {
        auto* self = static_cast<SinkLog*>(context);
        std::lock_guard<std::mutex> guard(self->lock);
        self->sizes.push_back(bytes);
        self->threads.push_back(std::this_thread::get_id());
        if (bytes <= 0) return;
        self->left.insert(self->left.end(), l, l + bytes / 2);
        self->right.insert(self->right.end(), r, r + bytes / 2);
    }
};

}  // namespace pcmtest
