// Reading the coded video of written files back as NAL units: the parameter sets of an
// avcC or hvcC record (or of Annex B extradata) and the units of length-prefixed or
// Annex B packets, for checks of what a container holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using NalBytes = std::vector<uint8_t>;

// The units of an Annex B byte stream, without their start codes.
inline std::vector<NalBytes> SplitAnnexB(const uint8_t* data, size_t size) {
    std::vector<NalBytes> units;
    auto startCode = [&](size_t at) {
        return at + 3 <= size && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1;
    };
    size_t begin = std::string::npos;
    for (size_t i = 0; i + 3 <= size;) {
        if (startCode(i)) {
            if (begin != std::string::npos) {
                size_t end = i;
                while (end > begin && data[end - 1] == 0) --end;  // a 4-byte start code's zero
                units.emplace_back(data + begin, data + end);
            }
            i += 3;
            begin = i;
        } else {
            ++i;
        }
    }
    if (begin != std::string::npos && begin < size) units.emplace_back(data + begin, data + size);
    return units;
}

inline bool IsAnnexB(const uint8_t* data, size_t size) {
    return (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) ||
           (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
}

// The parameter sets of a stream's extradata: an AVCDecoderConfigurationRecord (H.264),
// an HEVCDecoderConfigurationRecord (`hevc`) or Annex B units. `lengthSize` receives the
// size of the packets' length prefixes (0 for Annex B). Empty when the record is cut.
inline std::vector<NalBytes> ExtradataUnits(const std::vector<uint8_t>& extra, bool hevc, int* lengthSize) {
    std::vector<NalBytes> units;
    *lengthSize = 0;
    if (IsAnnexB(extra.data(), extra.size())) return SplitAnnexB(extra.data(), extra.size());
    size_t at = 0;
    auto take = [&](size_t count) -> const uint8_t* {
        if (at + count > extra.size()) return nullptr;
        const uint8_t* p = extra.data() + at;
        at += count;
        return p;
    };
    auto unit = [&]() {
        const uint8_t* length = take(2);
        if (length == nullptr) return false;
        const size_t n = size_t{length[0]} << 8 | length[1];
        const uint8_t* body = take(n);
        if (body == nullptr) return false;
        units.emplace_back(body, body + n);
        return true;
    };
    if (!hevc) {
        const uint8_t* head = take(6);  // version, profile, compatibility, level, length size, SPS count
        if (head == nullptr || head[0] != 1) return {};
        *lengthSize = (head[4] & 3) + 1;
        for (int i = 0; i < (head[5] & 0x1F); ++i)
            if (!unit()) return {};
        const uint8_t* pps = take(1);
        if (pps == nullptr) return {};
        for (int i = 0; i < pps[0]; ++i)
            if (!unit()) return {};
        return units;
    }
    const uint8_t* head = take(23);  // 22 bytes of profile, level and format, then the array count
    if (head == nullptr || head[0] != 1) return {};
    *lengthSize = (head[21] & 3) + 1;
    for (int a = 0; a < head[22]; ++a) {
        const uint8_t* array = take(3);
        if (array == nullptr) return {};
        const int count = array[1] << 8 | array[2];
        for (int i = 0; i < count; ++i)
            if (!unit()) return {};
    }
    return units;
}

// The units of one packet: length-prefixed with `lengthSize` bytes, or Annex B (0).
inline std::vector<NalBytes> PacketUnits(const std::vector<uint8_t>& packet, int lengthSize) {
    if (lengthSize == 0 || IsAnnexB(packet.data(), packet.size())) return SplitAnnexB(packet.data(), packet.size());
    std::vector<NalBytes> units;
    size_t at = 0;
    while (at + static_cast<size_t>(lengthSize) <= packet.size()) {
        size_t n = 0;
        for (int i = 0; i < lengthSize; ++i) n = n << 8 | packet[at + static_cast<size_t>(i)];
        at += static_cast<size_t>(lengthSize);
        if (n == 0 || at + n > packet.size()) return {};
        units.emplace_back(packet.begin() + static_cast<std::ptrdiff_t>(at),
                           packet.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    if (at != packet.size()) return {};
    return units;
}

// nal_unit_type of a unit (its first byte for H.264, the first two for HEVC).
inline int NalUnitType(const NalBytes& unit, bool hevc) {
    if (unit.empty()) return -1;
    return hevc ? (unit[0] >> 1) & 0x3F : unit[0] & 0x1F;
}

// Annex B bytes of units, each behind 00 00 00 01.
inline std::vector<uint8_t> ToAnnexB(const std::vector<NalBytes>& units) {
    std::vector<uint8_t> out;
    for (const NalBytes& unit : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

}  // namespace testsupport
