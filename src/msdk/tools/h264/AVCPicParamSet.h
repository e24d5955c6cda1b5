// A picture parameter set record.
#pragma once

#include <cstdint>

#include "msdk/tools/h264/AVCPicParamSetBase.h"
#include "msdk/tools/h264/HeapObject.h"

namespace ProtectedLibrary {

class AVCPicParamSet : public HeapObject, public AVCPicParamSetBase {
public:
    AVCPicParamSet();
    AVCPicParamSet(const AVCPicParamSet&) = default;  // the slice-group ids are copied too
    AVCPicParamSet& operator=(const AVCPicParamSet&) = default;
    ~AVCPicParamSet() override = default;

    // Clears every field, then id 256 (no set held) and sequence id 32. The
    // slice-group id array is emptied; its storage is kept.
    void Reset() override;

    int32_t GetID() const { return pic_parameter_set_id; }
};

}  // namespace ProtectedLibrary
