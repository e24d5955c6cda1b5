// Shared pieces of the file-reader targets: the input as a file (an in-memory file
// reached by a path of its own), a stop on any broken expectation, and a small
// input-seeded number sequence.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace fuzzsupport {

inline void Check(bool condition) {
    if (!condition) std::abort();
}

// The readers open files by name: the input is written into one in-memory file,
// opened afresh through /proc/self/fd for every run.
inline std::wstring InputFile(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("reader-input", 0);
    Check(fd >= 0);
    Check(ftruncate(fd, 0) == 0);
    for (size_t at = 0; at < size;) {
        const ssize_t n = pwrite(fd, data + at, size - at, static_cast<off_t>(at));
        Check(n > 0);
        at += static_cast<size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    return std::wstring(path.begin(), path.end());
}

// Numbers from the input's last two bytes, so that a short input still chooses its
// buffer sizes and consumption.
class Sequence {
public:
    Sequence(const uint8_t* data, size_t size)
        : state_(size >= 2 ? (uint32_t{data[size - 1]} << 8 | data[size - 2]) * 2654435761u + 1 : 1) {}
    uint32_t Next() {
        state_ = state_ * 1103515245u + 12345u;
        return state_ >> 8;
    }

private:
    uint32_t state_;
};

}  // namespace fuzzsupport
