// A sequence parameter set extension record (auxiliary pictures).
#pragma once

#include <cstdint>

namespace ProtectedLibrary {

class AVCSeqParamSetExtension {
public:
    AVCSeqParamSetExtension() { AVCSeqParamSetExtension::Reset(); }
    AVCSeqParamSetExtension(const AVCSeqParamSetExtension&) = default;
    AVCSeqParamSetExtension& operator=(const AVCSeqParamSetExtension&) = default;

    // Id 32 (no extension held), every other field 0.
    virtual void Reset() {
        seq_parameter_set_id = 32;
        aux_format_idc = 0;
        bit_depth_aux = 0;
        alpha_incr_flag = 0;
        alpha_opaque_value = 0;
        alpha_transparent_value = 0;
        additional_extension_flag = 0;
    }
    virtual ~AVCSeqParamSetExtension() = default;

    int32_t GetID() const { return seq_parameter_set_id; }

    uint8_t seq_parameter_set_id;
    uint8_t aux_format_idc;
    uint8_t bit_depth_aux;  // bit_depth_aux_minus8 + 8
    uint8_t alpha_incr_flag;
    uint8_t alpha_opaque_value;       // low 8 bits of the coded value
    uint8_t alpha_transparent_value;  // low 8 bits of the coded value
    uint8_t additional_extension_flag;
};

}  // namespace ProtectedLibrary
