// B,G,R (3 bytes) to planar Y, U, V 4:2:0 with AVX2, giving exactly what libyuv's
// RGB24ToI420 gives (BT.601 studio range; U and V from the rounded average of two rows,
// then of two columns), with the rows ahead prefetched so that a picture read from
// memory converts at about the speed of copying it.
#pragma once

#include <cstdint>

// Converts the columns it can, from the left, of an even-sized region: a multiple of 32
// pixels of every pair of rows. Returns how many columns are done (0 where the processor
// has no AVX2); the caller converts the rest. Steps are positive and hold a row.
int ConvertBgr24ToI420Avx2(const uint8_t* src, int srcStep, uint8_t* dstY, int dstYStep, uint8_t* dstU,
                           int dstUStep, uint8_t* dstV, int dstVStep, int width, int height);
