// Bits of a NAL unit's payload (its RBSP), written most significant bit first, and the
// NAL unit made of them: start code, NAL header, payload with emulation prevention bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class RbspWriter {
public:
    void Bits(uint32_t value, int count);
    void Ue(uint32_t value);
    void AlignZero();
    bool Aligned() const { return used_ == 0; }
    // Whole bytes at a byte boundary.
    void Bytes(const uint8_t* data, size_t size);
    // rbsp_trailing_bits: a one bit, then zero bits to the byte boundary.
    void Trailing();
    // The first `bits` bits of `data`.
    void Append(const uint8_t* data, uint64_t bits);

    // Appends to `out` the NAL unit of `prefix` (start code and NAL header, copied as
    // they are) and the payload written, escaped.
    void EmitNal(const std::vector<uint8_t>& prefix, std::vector<uint8_t>& out) const;

    // The payload of an escaped NAL unit body, emulation prevention bytes removed.
    static std::vector<uint8_t> Unescape(const uint8_t* data, size_t size);

private:
    std::vector<uint8_t> bytes_;
    int used_ = 0;  // bits used of the last byte; 0 when aligned
};
