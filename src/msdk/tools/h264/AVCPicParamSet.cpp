#include "msdk/tools/h264/AVCPicParamSet.h"

#include <utility>
#include <vector>

namespace ProtectedLibrary {

AVCPicParamSet::AVCPicParamSet() { AVCPicParamSet::Reset(); }

void AVCPicParamSet::Reset() {
    std::vector<uint8_t> ids = std::move(slice_group_id);
    ids.clear();
    static_cast<AVCPicParamSetBase&>(*this) = AVCPicParamSetBase{};
    slice_group_id = std::move(ids);
    pic_parameter_set_id = 256;
    seq_parameter_set_id = 32;
}

}  // namespace ProtectedLibrary
