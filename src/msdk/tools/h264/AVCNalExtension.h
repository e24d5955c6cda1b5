// The NAL unit header extension of SVC and MVC units (nal_unit_type 14 and 20).
#pragma once

#include <cstdint>

namespace ProtectedLibrary {

struct AVCNalExtension {
    uint8_t present = 0;  // 1 once the extension has been read
    uint8_t svc_extension_flag = 0;

    // SVC fields (svc_extension_flag 1).
    uint8_t idr_flag = 0;
    uint8_t priority_id = 0;
    uint8_t no_inter_layer_pred_flag = 0;
    uint8_t dependency_id = 0;
    uint8_t quality_id = 0;
    uint8_t temporal_id = 0;
    uint8_t use_ref_base_pic_flag = 0;
    uint8_t discardable_flag = 0;
    uint8_t output_flag = 0;

    // MVC fields (svc_extension_flag 0); temporal_id is shared with SVC.
    uint8_t non_idr_flag = 0;
    uint16_t mvc_priority_id = 0;
    uint16_t view_id = 0;
    uint8_t anchor_pic_flag = 0;
    uint8_t inter_view_flag = 0;
};

}  // namespace ProtectedLibrary
