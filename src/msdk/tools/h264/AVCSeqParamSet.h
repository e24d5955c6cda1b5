// A sequence parameter set record.
#pragma once

#include <cstdint>

#include "msdk/tools/h264/AVCSeqParamSetBase.h"
#include "msdk/tools/h264/HeapObject.h"

namespace ProtectedLibrary {

class AVCSeqParamSet : public HeapObject, public AVCSeqParamSetBase {
public:
    AVCSeqParamSet();
    AVCSeqParamSet(const AVCSeqParamSet&) = default;
    AVCSeqParamSet& operator=(const AVCSeqParamSet&) = default;
    ~AVCSeqParamSet() override = default;

    // Clears every field, then id 32 (no set held), video_format 5 and the three
    // colour description values 2 (unspecified).
    void Reset() override;

    int32_t GetID() const { return seq_parameter_set_id; }

    // Bytes of one uncompressed 8-bit picture of this size and chroma format;
    // 0 for an unknown chroma format. Computed in 64 bits: coded sizes are untrusted.
    uint64_t GetRawFrameSize() const;
};

}  // namespace ProtectedLibrary
