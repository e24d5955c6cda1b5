// One parsed slice and the parameter sets it refers to.
#pragma once

#include <cstdint>
#include <memory>

#include "msdk/tools/h264/AVCHeadersBitstream.h"
#include "msdk/tools/h264/AVCPicParamSet.h"
#include "msdk/tools/h264/AVCSeqParamSet.h"
#include "msdk/tools/h264/AVCSeqParamSetExtension.h"
#include "msdk/tools/h264/AVCSliceHeader.h"

namespace ProtectedLibrary {

class AVCSlice {
public:
    explicit AVCSlice(uint64_t timeStamp) : m_timeStamp(timeStamp) {}

    bool IsField() const { return m_sliceHeader.field_pic_flag != 0; }
    AVCSliceHeader& GetSliceHeader() { return m_sliceHeader; }
    const AVCSliceHeader& GetSliceHeader() const { return m_sliceHeader; }
    AVCHeadersBitstream& GetBitstream() { return m_bitStream; }
    uint64_t GetTimeStamp() const { return m_timeStamp; }

    // The parameter sets are shared with the splitter's lists, so a set replaced
    // under the same id stays alive for the slices that use it.
    std::shared_ptr<const AVCPicParamSet> m_picParamSet;
    std::shared_ptr<const AVCSeqParamSet> m_seqParamSet;
    std::shared_ptr<const AVCSeqParamSet> m_seqParamSetMvcEx;  // subset set, or null
    std::shared_ptr<const AVCSeqParamSetExtension> m_seqParamSetEx;  // or null

    // Bytes of the slice header in the unit as coded (emulation-prevention bytes
    // counted), plus the start code and the header's last partial byte.
    uint32_t m_headerLength = 0;

private:
    uint64_t m_timeStamp;
    AVCSliceHeader m_sliceHeader;
    AVCHeadersBitstream m_bitStream;
};

}  // namespace ProtectedLibrary
