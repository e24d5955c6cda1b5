// Every header parser on every unit of any byte sequence: parameter sets are parsed
// as they come and slices, SEI messages and extensions are read with the latest ones
// (or with defaults when none has come yet).
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "msdk/tools/h264/AVCHeadersBitstream.h"
#include "msdk/tools/h264/AVC_exception.h"
#include "msdk/tools/h264/NALUnitSplitter.h"

using namespace ProtectedLibrary;

// Splits the input into NAL units and feeds each one through its own bit reader, choosing the
// parser by the unit's type. State crosses units only through the splitter, sps and pps: a
// successful parameter set replaces the kept one, and later units are read against it. A parse
// error or AVC_exception ends just the current unit, and the next is still tried.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    mfxBitstream source{};
    source.Data = bytes.data();
    source.DataLength = static_cast<mfxU32>(bytes.size());
    source.MaxLength = source.DataLength;
    source.DataFlag = MFX_BITSTREAM_COMPLETE_FRAME;

    NALUnitSplitter splitter;
    AVCSeqParamSet sps;
    // Starting values for slices that arrive before a parameter set: 11 x 9 macroblocks is a 176 x
    // 144 picture, and 4 and 6 bits give 16 frame numbers and 64 order count values.
    sps.frame_width_in_mbs = 11;
    sps.frame_height_in_mbs = 9;
    sps.log2_max_frame_num = 4;
    sps.log2_max_pic_order_cnt_lsb = 6;
    AVCPicParamSet pps;
    pps.num_slice_groups = 1;
    std::vector<uint32_t> words;
    for (int units = 0; units < 10000; ++units) {
        mfxBitstream* unit = nullptr;
        splitter.NextNalUnit(&source, &unit);
        // With no source, the splitter is asked for the unit it still holds; a second null ends
        // the loop.
        if (unit == nullptr) splitter.NextNalUnit(nullptr, &unit);  // the last unit
        if (unit == nullptr) break;
        // Bytes round up to whole words plus two zero words, so 5 bytes give 4 words; assign also
        // clears the previous unit's data.
        words.assign((unit->DataLength + 3) / 4 + 2, 0);
        uint32_t length = 0;
        ExtractRbspWords(words.data(), &length, unit->Data + unit->DataOffset, unit->DataLength);
        AVCHeadersBitstream reader(words.data(), length);
        try {
            uint32_t type = 0;
            uint8_t refIdc = 0;
            reader.ReadNalUnitHeader(&type, &refIdc);
            switch (type) {
            case 7:
            case 15: {
                // Parsed into a local, so a failure or exception halfway leaves the kept set
                // intact.
                AVCSeqParamSet parsed;
                if (reader.ReadSequenceParamSet(&parsed) == MFX_ERR_NONE) {
                    sps = parsed;
                    (void)sps.GetRawFrameSize();
                }
                break;
            }
            case 8: {
                AVCPicParamSet parsed;
                if (reader.ReadPicParamSetIds(&parsed) == MFX_ERR_NONE &&
                    reader.ReadPicParamSetBody(&parsed, &sps) == MFX_ERR_NONE)
                    pps = parsed;
                break;
            }
            case 13: {
                AVCSeqParamSetExtension extension;
                reader.ReadSeqParamSetExtension(&extension);
                break;
            }
            case 14: {
                AVCNalExtension extension;
                reader.ReadNalExtension(&extension);
                break;
            }
            case 6:
                // The body runs before the check, so even an empty SEI unit reaches the parser
                // once.
                do {
                    AVCSEIPayLoad message;
                    reader.ReadSeiMessage(&message);
                } while (reader.HasMoreRbspData());
                break;
            case 1:
            case 5:
            case 20: {
                AVCSliceHeader hdr;
                hdr.nal_unit_type = type;
                hdr.nal_ref_idc = refIdc;
                AVCPredWeight weights[2][AVC_MAX_NUM_REF];
                AVCRefPicListModification modifications[2];
                AVCDecRefPicMarking marking;
                // Each stage needs the fields of the one before, so the first failure skips the
                // rest.
                if (reader.ReadSliceHeaderStart(&hdr) == MFX_ERR_NONE &&
                    reader.ReadSliceHeaderMiddle(&hdr, &pps, &sps) == MFX_ERR_NONE &&
                    reader.ReadSliceHeaderRest(&hdr, weights[0], weights[1], &modifications[0], &modifications[1],
                                               &marking, &pps, &sps, refIdc) == MFX_ERR_NONE)
                    reader.AlignToByte();
                break;
            }
            default:
                break;
            }
        } catch (const AVC_exception&) {
        }
        (void)reader.BytesRemaining();
        (void)reader.HasMoreRbspData();
    }
    return 0;
}
