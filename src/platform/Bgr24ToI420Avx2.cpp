#include "platform/Bgr24ToI420Avx2.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>


#pragma GCC push_options
#pragma GCC target("avx2")
namespace {

#define TOVIMAR_INLINE inline __attribute__((always_inline))

// How far ahead the rows are prefetched: the hardware prefetcher alone leaves the
// conversion of a large picture at about half the speed it has on a picture in cache.
constexpr int kRowsAhead = 4;

// 16 pixels at p and the next 16 at p + 48, the second half in lane 1.
TOVIMAR_INLINE __m256i LoadLanes(const uint8_t* p) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), 1);
}

// 32 pixels as four registers of B,G,R,0 pixels: lane 0 holds pixels 0..15, lane 1
// pixels 16..31, four to a register.
TOVIMAR_INLINE void Pixels(const uint8_t* p, __m256i out[4]) {
    const __m256i toPixels = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                              0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i a = LoadLanes(p), b = LoadLanes(p + 16), c = LoadLanes(p + 32);
    out[0] = _mm256_shuffle_epi8(a, toPixels);
    out[1] = _mm256_shuffle_epi8(_mm256_alignr_epi8(b, a, 12), toPixels);
    out[2] = _mm256_shuffle_epi8(_mm256_alignr_epi8(c, b, 8), toPixels);
    out[3] = _mm256_shuffle_epi8(_mm256_srli_si256(c, 4), toPixels);
}

// (25 B + 129 G + 66 R + 0x1080) >> 8 for 32 pixels, the pixels taken as signed x - 128
// so that 129 fits the unsigned operand of the multiply-add.
TOVIMAR_INLINE __m256i Luma(const __m256i p[4]) {
    const __m256i coefficients = _mm256_set1_epi32(0x00428119);  // 25, 129, 66, 0
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i offset = _mm256_set1_epi16(32384);  // 128 x (25 + 129 + 66) + 0x1080
    const __m256i q0 = _mm256_maddubs_epi16(coefficients, _mm256_xor_si256(p[0], bias));
    const __m256i q1 = _mm256_maddubs_epi16(coefficients, _mm256_xor_si256(p[1], bias));
    const __m256i q2 = _mm256_maddubs_epi16(coefficients, _mm256_xor_si256(p[2], bias));
    const __m256i q3 = _mm256_maddubs_epi16(coefficients, _mm256_xor_si256(p[3], bias));
    const __m256i s01 = _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(q0, q1), offset), 8);
    const __m256i s23 = _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(q2, q3), offset), 8);
    return _mm256_packus_epi16(s01, s23);
}

// The rounded average of each two pixels beside each other.
TOVIMAR_INLINE __m256i Pairs(__m256i l, __m256i r) {
    const __m256 lf = _mm256_castsi256_ps(l), rf = _mm256_castsi256_ps(r);
    return _mm256_avg_epu8(_mm256_castps_si256(_mm256_shuffle_ps(lf, rf, 0x88)),
                           _mm256_castps_si256(_mm256_shuffle_ps(lf, rf, 0xDD)));
}

TOVIMAR_INLINE __m256i Chroma(__m256i h01, __m256i h23, __m256i coefficients) {
    const __m256i m01 = _mm256_maddubs_epi16(h01, coefficients);
    const __m256i m23 = _mm256_maddubs_epi16(h23, coefficients);
    return _mm256_add_epi16(_mm256_srai_epi16(_mm256_hadd_epi16(m01, m23), 8), _mm256_set1_epi16(128));
}

// One pair of rows, 32 pixels at a time; returns the pixels done (a multiple of 32).
// `ahead` is the distance in bytes to the rows to prefetch.
int RowPair(const uint8_t* row0, const uint8_t* row1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, int width,
            ptrdiff_t ahead) {
    const __m256i uCoefficients = _mm256_set1_epi32(0x00DAB670);  // 112, -74, -38, 0
    const __m256i vCoefficients = _mm256_set1_epi32(0x0070A2EE);  // -18, -94, 112, 0
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i p0[4], p1[4];
        // The same columns of the rows ahead (the address only, as prefetching never faults).
        const uintptr_t next0 = reinterpret_cast<uintptr_t>(row0) + size_t(x) * 3 + ahead;
        const uintptr_t next1 = reinterpret_cast<uintptr_t>(row1) + size_t(x) * 3 + ahead;
        _mm_prefetch(reinterpret_cast<const char*>(next0), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(next0 + 64), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(next1), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(next1 + 64), _MM_HINT_T0);
        Pixels(row0 + size_t(x) * 3, p0);
        Pixels(row1 + size_t(x) * 3, p1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0 + x), Luma(p0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y1 + x), Luma(p1));
        // The rows' rounded average, then that of each two pixels beside each other.
        const __m256i h01 = Pairs(_mm256_avg_epu8(p0[0], p1[0]), _mm256_avg_epu8(p0[1], p1[1]));
        const __m256i h23 = Pairs(_mm256_avg_epu8(p0[2], p1[2]), _mm256_avg_epu8(p0[3], p1[3]));
        // Lane 0: U 0..7 then V 0..7; lane 1: U 8..15 then V 8..15.
        const __m256i uv = _mm256_packus_epi16(Chroma(h01, h23, uCoefficients), Chroma(h01, h23, vCoefficients));
        const __m256i ordered = _mm256_permute4x64_epi64(uv, 0xD8);  // U 0..15, V 0..15
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), _mm256_castsi256_si128(ordered));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2), _mm256_extracti128_si256(ordered, 1));
    }
    return x;
}

#undef TOVIMAR_INLINE

}  // namespace
#pragma GCC pop_options

int ConvertBgr24ToI420Avx2(const uint8_t* src, int srcStep, uint8_t* dstY, int dstYStep, uint8_t* dstU,
                           int dstUStep, uint8_t* dstV, int dstVStep, int width, int height) {
    static const bool hasAvx2 = __builtin_cpu_supports("avx2");
    if (!hasAvx2 || width < 32 || height < 2) return 0;
    int done = 0;
    for (int row = 0; row + 1 < height; row += 2) {
        const ptrdiff_t ahead = row + kRowsAhead + 1 < height ? ptrdiff_t(kRowsAhead) * srcStep : 0;
        done = RowPair(src + ptrdiff_t(row) * srcStep, src + ptrdiff_t(row + 1) * srcStep,
                       dstY + ptrdiff_t(row) * dstYStep, dstY + ptrdiff_t(row + 1) * dstYStep,
                       dstU + ptrdiff_t(row / 2) * dstUStep, dstV + ptrdiff_t(row / 2) * dstVStep, width, ahead);
    }
    return done;
}
