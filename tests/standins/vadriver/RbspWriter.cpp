/*
 * Builds a NAL unit payload bit by bit and converts between its raw and escaped forms. Writers
 * append to one byte vector, with the count of used bits telling where the next bit goes; EmitNal
 * comes last, after Trailing has closed the payload.
 */
#include "RbspWriter.h"

void RbspWriter::Bits(uint32_t value, int count) {
    for (int bit = count - 1; bit >= 0; --bit) {
        if (used_ == 0) bytes_.push_back(0);
        if ((value >> bit) & 1u) bytes_.back() |= static_cast<uint8_t>(0x80u >> used_);
        used_ = (used_ + 1) % 8;
    }
}

void RbspWriter::Ue(uint32_t value) {
    // Exp-Golomb: value 25 gives code 26, binary 11010, behind 4 zeros, so 9 bits; value 0 is a
    // single one bit.
    const uint64_t code = static_cast<uint64_t>(value) + 1;
    int length = 0;
    while ((code >> (length + 1)) != 0) ++length;
    Bits(0, length);
    Bits(static_cast<uint32_t>(code), length + 1);
}

void RbspWriter::AlignZero() { used_ = 0; }

void RbspWriter::Bytes(const uint8_t* data, size_t size) {
    AlignZero();
    bytes_.insert(bytes_.end(), data, data + size);
}

void RbspWriter::Trailing() {
    Bits(1, 1);
    AlignZero();
}

void RbspWriter::Append(const uint8_t* data, uint64_t bits) {
    if (used_ == 0 && bits % 8 == 0) {
        bytes_.insert(bytes_.end(), data, data + bits / 8);
        return;
    }
    for (uint64_t bit = 0; bit < bits; ++bit) Bits((data[bit / 8] >> (7 - bit % 8)) & 1u, 1);
}

void RbspWriter::EmitNal(const std::vector<uint8_t>& prefix, std::vector<uint8_t>& out) const {
    out.insert(out.end(), prefix.begin(), prefix.end());
    int zeros = 0;
    for (const uint8_t byte : bytes_) {
        // Keeps start codes out of the payload: 00 00 01 becomes 00 00 03 01.
        if (zeros >= 2 && byte <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
}

std::vector<uint8_t> RbspWriter::Unescape(const uint8_t* data, size_t size) {
    std::vector<uint8_t> payload;
    payload.reserve(size);
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        payload.push_back(data[i]);
        zeros = data[i] == 0 ? zeros + 1 : 0;
    }
    return payload;
}
