// The coding of one picture at vaEndPicture: reads the buffers rendered since
// vaBeginPicture (sequence, picture and slice parameters, packed headers), writes the
// packed headers in render order, each slice's data behind its packed slice header, and
// copies the input to the reconstruction surface.
//
// H.264 slices of a CAVLC picture (entropy_coding_mode_flag 0) of an 8-bit 4:2:0 input
// are coded as I_PCM macroblocks: the picture decodes to the input's samples exactly
// (the deblocking filter leaves I_PCM samples alone at their QP of 0). Other slices
// (CABAC, HEVC) get a fixed filler behind their header.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <va/va.h>

#include "DriverContext.h"
#include "VaDriverControl.h"

class DriverBuffer;
class DriverSurface;

class PictureEncoder {
public:
    using SurfaceOf = std::function<DriverSurface*(VASurfaceID)>;
    using BufferOf = std::function<DriverBuffer*(VABufferID)>;

    struct Result {
        VAStatus status = VA_STATUS_SUCCESS;
        DriverBuffer* coded = nullptr;   // where the data go
        std::vector<uint8_t> data;       // the coded picture
        std::vector<uint8_t> headers;    // the packed headers as rendered
        VadPictureRecord record{};
        const DriverSurface* input = nullptr;  // the picture's input surface
    };

    static Result Encode(const DriverContext& context, const SurfaceOf& surfaceOf, const BufferOf& bufferOf);

private:
    struct PackedHeader {
        uint32_t type = 0;
        uint32_t bits = 0;
        bool escaped = false;
        std::vector<uint8_t> data;
    };
    struct Slice {
        uint32_t first = 0;  // macroblock or CTU address
        uint32_t count = 0;
        int type = 0;
    };

    static void WriteSlice(const PackedHeader& header, bool hevc, const Slice* slice, const DriverSurface* pcmSource,
                           uint32_t widthInMbs, uint32_t heightInMbs, int serial, std::vector<uint8_t>& out);
    static void WritePcmMacroblocks(const Slice& slice, const DriverSurface& source, uint32_t widthInMbs,
                                    uint32_t heightInMbs, class RbspWriter& rbsp);
};
