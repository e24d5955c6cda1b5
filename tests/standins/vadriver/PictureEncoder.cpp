/*
 * Turns the buffers rendered for one picture into a coded bitstream and a record of what was
 * coded. Encode first walks the buffers in render order, collecting dimensions, ids, slices and
 * packed headers, then resolves the coded buffer and the surfaces, and last writes the output
 * header by header. Slice headers go through WriteSlice, which reopens the header's bits in an
 * RbspWriter and continues them with macroblocks or a filler before closing the NAL unit. Nothing
 * is kept between calls, so what a picture needs has to be among its own buffers.
 */
#include "PictureEncoder.h"

#include <va/va_enc_h264.h>
#include <va/va_enc_hevc.h>

#include <algorithm>
#include <cstring>

#include "DriverBuffer.h"
#include "DriverSurface.h"
#include "RbspWriter.h"

namespace {

bool IsHevc(VAProfile profile) { return profile == VAProfileHEVCMain || profile == VAProfileHEVCMain10; }

template <typename Parameters>
bool Read(const DriverContext::Rendered& buffer, Parameters& parameters) {
    // A buffer shorter than the structure is refused and the target left untouched; extra bytes
    // behind it are ignored. Encode skips a refused buffer, so a picture whose sole picture
    // parameter buffer is too short has no coded buffer id and ends with
    // VA_STATUS_ERROR_INVALID_BUFFER.
    if (buffer.data.size() < sizeof(Parameters)) return false;
    std::memcpy(&parameters, buffer.data.data(), sizeof(Parameters));
    return true;
}

// Length of the start code a packed header begins with: 3 or 4; 0 for none.
size_t StartCodeLength(const std::vector<uint8_t>& data) {
    size_t zeros = 0;
    while (zeros < data.size() && data[zeros] == 0) ++zeros;
    // Bytes 00 00 01 give 2 zeros and length 3; 00 00 00 01 give 3 zeros and length 4. The size
    // test comes before the read of data[zeros], as data of zeros alone leave the index at the
    // end.
    if (zeros < 2 || zeros > 3 || zeros >= data.size() || data[zeros] != 1) return 0;
    return zeros + 1;
}

// H.264 mb_type of I_PCM in an I, P or B slice (slice_type modulo 5: 2, 0, 1).
uint32_t PcmMacroblockType(int sliceType) {
    switch (sliceType % 5) {
    case 0: return 30;  // P (5 inter types first)
    case 1: return 48;  // B (23 inter types first)
    default: return 25;
    }
}

}  // namespace

// The macroblock width must not be 0, since addresses are divided by it; Encode passes a source
// for PCM only when both dimensions are above 0.
void PictureEncoder::WritePcmMacroblocks(const Slice& slice, const DriverSurface& source, uint32_t widthInMbs,
                                         uint32_t heightInMbs, RbspWriter& rbsp) {
    const PixelLayout& layout = source.Layout();
    const uint8_t* luma = source.Data() + layout.offsets[0];
    const uint8_t* chroma = source.Data() + layout.offsets[1];
    // The last real columns and rows are repeated where macroblocks reach past the picture. With
    // 1080 rows, 68 macroblock rows cover 1088, so luma rows 1080 to 1087 repeat row 1079, and
    // chroma, with 540 rows, repeats row 539.
    const uint32_t lastColumn = layout.width - 1;
    const uint32_t lastRow = layout.height - 1;
    const uint32_t lastChromaColumn = (layout.width + 1) / 2 - 1;
    const uint32_t lastChromaRow = (layout.height + 1) / 2 - 1;
    const uint32_t total = widthInMbs * heightInMbs;
    // One 4:2:0 macroblock: 16 x 16 luma samples and twice 8 x 8 chroma samples, 256 + 128 = 384.
    uint8_t samples[384];
    for (uint32_t address = slice.first; address < slice.first + slice.count && address < total; ++address) {
        const uint32_t mbX = address % widthInMbs;
        const uint32_t mbY = address / widthInMbs;
        if (slice.type % 5 != 2) rbsp.Ue(0);  // mb_skip_run
        rbsp.Ue(PcmMacroblockType(slice.type));
        rbsp.AlignZero();  // pcm_alignment_zero_bit
        uint8_t* out = samples;
        for (uint32_t y = 0; y < 16; ++y) {
            const uint8_t* row = luma + std::min(mbY * 16 + y, lastRow) * layout.pitches[0];
            for (uint32_t x = 0; x < 16; ++x) *out++ = row[std::min(mbX * 16 + x, lastColumn)];
        }
        // The surface interleaves Cb and Cr, but I_PCM wants the whole Cb block before the Cr
        // block, hence one pass per component picking byte column * 2 + plane.
        for (uint32_t plane = 0; plane < 2; ++plane) {
            for (uint32_t y = 0; y < 8; ++y) {
                const uint8_t* row = chroma + std::min(mbY * 8 + y, lastChromaRow) * layout.pitches[1];
                for (uint32_t x = 0; x < 8; ++x) *out++ = row[std::min(mbX * 8 + x, lastChromaColumn) * 2 + plane];
            }
        }
        rbsp.Bytes(samples, sizeof samples);
    }
}

void PictureEncoder::WriteSlice(const PackedHeader& header, bool hevc, const Slice* slice,
                                const DriverSurface* pcmSource, uint32_t widthInMbs, uint32_t heightInMbs,
                                int serial, std::vector<uint8_t>& out) {
    const size_t startCode = StartCodeLength(header.data);
    const size_t prefixLength = startCode + (hevc ? 2 : 1);
    const uint64_t headerBits = std::min<uint64_t>(header.bits, header.data.size() * 8ull);
    if (startCode == 0 || headerBits < prefixLength * 8) {
        // Not a NAL unit: passed on as it is.
        out.insert(out.end(), header.data.begin(), header.data.end());
        return;
    }
    const std::vector<uint8_t> prefix(header.data.begin(), header.data.begin() + prefixLength);
    // With a 4-byte start code and a 1-byte NAL header, a header of 61 bits has a body of 8 - 5 =
    // 3 bytes, of which 61 - 40 = 21 bits count. The slice data continue at the very next bit.
    const size_t bodyBytes = (headerBits + 7) / 8 - prefixLength;
    std::vector<uint8_t> body(header.data.begin() + prefixLength, header.data.begin() + prefixLength + bodyBytes);
    uint64_t bodyBits = headerBits - prefixLength * 8;
    // EmitNal escapes the whole payload again, so bytes already escaped must be undone first: 00
    // 00 03 01 would otherwise come out as 00 00 03 03 01. Each byte removed also takes 8 bits off
    // the length.
    if (header.escaped) {
        const size_t removed = body.size();
        body = RbspWriter::Unescape(body.data(), body.size());
        bodyBits -= (removed - body.size()) * 8;
    }
    RbspWriter rbsp;
    rbsp.Append(body.data(), bodyBits);
    if (slice != nullptr && pcmSource != nullptr) {
        WritePcmMacroblocks(*slice, *pcmSource, widthInMbs, heightInMbs, rbsp);
    } else {
        // cabac_alignment_one_bit (H.264 CABAC; HEVC headers end aligned), then a filler:
        // "TOVI" and the slice's serial number in the picture.
        while (!rbsp.Aligned()) rbsp.Bits(1, 1);
        const uint8_t filler[8] = {'T', 'O', 'V', 'I', static_cast<uint8_t>(serial >> 24),
                                   static_cast<uint8_t>(serial >> 16), static_cast<uint8_t>(serial >> 8),
                                   static_cast<uint8_t>(serial)};
        rbsp.Bytes(filler, sizeof filler);
    }
    rbsp.Trailing();
    rbsp.EmitNal(prefix, out);
}

PictureEncoder::Result PictureEncoder::Encode(const DriverContext& context, const SurfaceOf& surfaceOf,
                                              const BufferOf& bufferOf) {
    Result result;
    const bool hevc = IsHevc(context.Profile());
    VABufferID codedId = VA_INVALID_ID;
    VASurfaceID reconstructed = VA_INVALID_ID;
    bool cavlc = false;
    bool idr = false;
    uint32_t widthInMbs = 0;
    uint32_t heightInMbs = 0;
    std::vector<Slice> slices;
    std::vector<PackedHeader> headers;
    const DriverContext::Rendered* pendingParameter = nullptr;

    for (const DriverContext::Rendered& buffer : context.RenderedBuffers()) {
        switch (buffer.type) {
        case VAEncSequenceParameterBufferType:
            if (!hevc) {
                VAEncSequenceParameterBufferH264 sequence;
                if (Read(buffer, sequence)) {
                    widthInMbs = sequence.picture_width_in_mbs;
                    heightInMbs = sequence.picture_height_in_mbs;
                }
            }
            break;
        case VAEncPictureParameterBufferType:
            if (hevc) {
                VAEncPictureParameterBufferHEVC parameters;
                if (Read(buffer, parameters)) {
                    codedId = parameters.coded_buf;
                    reconstructed = parameters.decoded_curr_pic.picture_id;
                    idr = parameters.pic_fields.bits.idr_pic_flag != 0;
                }
            } else {
                VAEncPictureParameterBufferH264 parameters;
                if (Read(buffer, parameters)) {
                    codedId = parameters.coded_buf;
                    reconstructed = parameters.CurrPic.picture_id;
                    idr = parameters.pic_fields.bits.idr_pic_flag != 0;
                    cavlc = parameters.pic_fields.bits.entropy_coding_mode_flag == 0;
                }
            }
            break;
        case VAEncSliceParameterBufferType:
            if (hevc) {
                VAEncSliceParameterBufferHEVC parameters;
                if (Read(buffer, parameters))
                    slices.push_back(Slice{parameters.slice_segment_address, parameters.num_ctu_in_slice,
                                           parameters.slice_type});
            } else {
                VAEncSliceParameterBufferH264 parameters;
                if (Read(buffer, parameters))
                    slices.push_back(
                        Slice{parameters.macroblock_address, parameters.num_macroblocks, parameters.slice_type});
            }
            break;
        case VAEncPackedHeaderParameterBufferType:
            pendingParameter = &buffer;
            break;
        case VAEncPackedHeaderDataBufferType: {
            PackedHeader header;
            VAEncPackedHeaderParameterBuffer parameter{};
            if (pendingParameter != nullptr && Read(*pendingParameter, parameter)) {
                header.type = parameter.type;
                header.bits = parameter.bit_length;
                header.escaped = parameter.has_emulation_bytes != 0;
            } else {
                header.bits = static_cast<uint32_t>(buffer.data.size() * 8);
            }
            // A parameter buffer describes just the next data buffer. Without this reset, a later
            // header rendered without its own parameters would inherit a stale type and length.
            pendingParameter = nullptr;
            const size_t bytes = std::min<size_t>((static_cast<uint64_t>(header.bits) + 7) / 8, buffer.data.size());
            header.data.assign(buffer.data.begin(), buffer.data.begin() + bytes);
            headers.push_back(std::move(header));
            break;
        }
        default:
            break;
        }
    }

    result.coded = codedId != VA_INVALID_ID ? bufferOf(codedId) : nullptr;
    if (result.coded == nullptr || !result.coded->IsCoded()) {
        result.status = VA_STATUS_ERROR_INVALID_BUFFER;
        return result;
    }
    DriverSurface* input = surfaceOf(context.Target());
    if (input == nullptr) {
        result.status = VA_STATUS_ERROR_INVALID_SURFACE;
        return result;
    }
    // An unknown reconstruction surface is no error; the copy is just left out. Equal sizes keep
    // the copy within the output's memory.
    DriverSurface* output = reconstructed != VA_INVALID_ID ? surfaceOf(reconstructed) : nullptr;
    if (output != nullptr && output != input && output->Layout().size == input->Layout().size)
        std::memcpy(output->Data(), input->Data(), input->Layout().size);

    result.input = input;
    // The dimensions come from a sequence buffer rendered with this picture; without one they stay
    // 0 and the slices get the filler.
    const bool pcm = !hevc && cavlc && input->Layout().fourcc == VA_FOURCC_NV12 && widthInMbs > 0 && heightInMbs > 0;
    VadPictureRecord& record = result.record;
    record.profile = context.Profile();
    record.input = context.Target();
    record.reconstructed = reconstructed;
    record.coded = codedId;
    record.sliceCount = static_cast<int>(slices.size());
    record.sliceType = slices.empty() ? -1 : slices.front().type;
    record.idr = idr ? 1 : 0;
    record.pcm = pcm ? 1 : 0;
    record.picture = 0;

    size_t sliceIndex = 0;
    for (const PackedHeader& header : headers) {
        if (record.packedHeaderCount < VAD_MAX_PACKED_HEADERS)
            record.packedHeaderTypes[record.packedHeaderCount] = header.type;
        ++record.packedHeaderCount;
        result.headers.insert(result.headers.end(), header.data.begin(), header.data.end());
        if (header.type == VAEncPackedHeaderSlice) {
            // The n-th packed slice header belongs to the n-th slice parameter buffer. A header
            // beyond the last slice gets null and thus the filler, whose serial number starts at 1
            // because the index has already advanced.
            const Slice* slice = sliceIndex < slices.size() ? &slices[sliceIndex] : nullptr;
            ++sliceIndex;
            WriteSlice(header, hevc, slice, pcm ? input : nullptr, widthInMbs, heightInMbs,
                       static_cast<int>(sliceIndex), result.data);
        } else {
            result.data.insert(result.data.end(), header.data.begin(), header.data.end());
        }
    }
    // The loop counts past the limit while storing no further types; the count is cut here so that
    // it matches the types array.
    if (record.packedHeaderCount > VAD_MAX_PACKED_HEADERS) record.packedHeaderCount = VAD_MAX_PACKED_HEADERS;
    record.packedHeaderBytes = static_cast<uint32_t>(result.headers.size());
    return result;
}
