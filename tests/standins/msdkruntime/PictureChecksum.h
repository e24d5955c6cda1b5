// A checksum of a picture's rows, eight bytes at a time in four independent lanes, so
// that hashing a picture costs a small part of reading it (a byte-serial hash would
// dominate every test that pushes pictures through the stand-in). Every step is a
// bijection of the lane's state, so two pictures whose bytes differ in one row give
// different lane states; the lanes are folded into 32 bits at the end.
#pragma once

#include <cstddef>
#include <cstdint>

class PictureChecksum {
public:
    PictureChecksum();
    // Adds `count` bytes from `row`. The rows of one picture are added in order; rows
    // of any length may follow one another.
    void Add(const uint8_t* row, size_t count);
    uint32_t Value() const;

private:
    uint64_t lanes_[4];
    uint64_t bytes_ = 0;
};
