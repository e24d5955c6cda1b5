#include "PictureChecksum.h"

#include <cstring>

namespace {

constexpr uint64_t kOdd = 0x9E3779B97F4A7C15ull;  // odd: multiplying by it is a bijection

uint64_t Mix(uint64_t lane, uint64_t word) {
    lane ^= word;
    lane = (lane << 29) | (lane >> 35);
    return lane * kOdd;
}

uint64_t Load(const uint8_t* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

}  // namespace

PictureChecksum::PictureChecksum()
    : lanes_{0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull} {}

void PictureChecksum::Add(const uint8_t* row, size_t count) {
    if (row == nullptr || count == 0) return;
    bytes_ += count;
    uint64_t a = lanes_[0], b = lanes_[1], c = lanes_[2], d = lanes_[3];
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        a = Mix(a, Load(row + i));
        b = Mix(b, Load(row + i + 8));
        c = Mix(c, Load(row + i + 16));
        d = Mix(d, Load(row + i + 24));
    }
    for (; i + 8 <= count; i += 8) a = Mix(a, Load(row + i));
    if (i < count) {
        // The last bytes of the row, with their number in the top byte of the word.
        uint8_t tail[8] = {};
        std::memcpy(tail, row + i, count - i);
        tail[7] = static_cast<uint8_t>(count - i);
        b = Mix(b, Load(tail));
    }
    lanes_[0] = a;
    lanes_[1] = b;
    lanes_[2] = c;
    lanes_[3] = d;
}

uint32_t PictureChecksum::Value() const {
    uint64_t h = bytes_ * kOdd;
    for (uint64_t lane : lanes_) h = Mix(h, lane);
    // A final avalanche, so that every lane bit reaches the 32 bits kept.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return static_cast<uint32_t>(h ^ (h >> 32));
}
