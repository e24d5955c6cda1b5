#include "msdk/tools/h264/AVCSeqParamSet.h"

#include <cstdint>

namespace ProtectedLibrary {

AVCSeqParamSet::AVCSeqParamSet() { AVCSeqParamSet::Reset(); }

void AVCSeqParamSet::Reset() {
    static_cast<AVCSeqParamSetBase&>(*this) = AVCSeqParamSetBase{};
    seq_parameter_set_id = 32;
    video_format = 5;
    colour_primaries = 2;
    transfer_characteristics = 2;
    matrix_coefficients = 2;
}

uint64_t AVCSeqParamSet::GetRawFrameSize() const {
    const uint64_t mbs = uint64_t{frame_width_in_mbs} * frame_height_in_mbs;
    // Absurd coded sizes saturate instead of wrapping to something small.
    if (mbs > UINT64_MAX / (256 * 3)) return chroma_format_idc <= 3 ? UINT64_MAX : 0;
    const uint64_t lumaBytes = mbs * 256;
    switch (chroma_format_idc) {
    case 0: return lumaBytes;
    case 1: return lumaBytes * 3 / 2;
    case 2: return lumaBytes * 2;
    case 3: return lumaBytes * 3;
    default: return 0;
    }
}

}  // namespace ProtectedLibrary
