// One SEI message record.
#pragma once

#include <cstdint>

#include "msdk/tools/h264/AVCSEIPayLoadBase.h"
#include "msdk/tools/h264/HeapObject.h"

namespace ProtectedLibrary {

class AVCSEIPayLoad : public HeapObject, public AVCSEIPayLoadBase {
public:
    AVCSEIPayLoad() { AVCSEIPayLoad::Reset(); }
    AVCSEIPayLoad(const AVCSEIPayLoad&) = default;
    AVCSEIPayLoad& operator=(const AVCSEIPayLoad&) = default;
    ~AVCSEIPayLoad() override = default;

    // Clears every field; the type becomes 19 (reserved).
    void Reset() override {
        static_cast<AVCSEIPayLoadBase&>(*this) = AVCSEIPayLoadBase{};
        payLoadType = SEI_RESERVED_PAYLOAD;
    }

    int32_t GetID() const { return static_cast<int32_t>(payLoadType); }
};

}  // namespace ProtectedLibrary
