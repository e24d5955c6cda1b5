// The JPEG frame reader and its marker search on any stream, read through the plain
// bitstream reader into a reused buffer. After every call the pending bytes must be
// the stream's bytes that the consumer has not taken, a success must leave a start
// marker and an end marker after it in them, and a failure must leave no complete
// picture there. Buffer sizes, growth and how much the consumer takes are chosen by
// the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ReaderFuzzSupport.h"
#include "msdk/common/ErrorTextStream.h"
#include "msdk/tools/io/CSmplBitstreamReader.h"
#include "msdk/tools/io/JpegFrameReader.h"

using fuzzsupport::Check;

namespace {

// The plain search over the pending bytes.
mfxU32 Find(const uint8_t* pending, size_t length, size_t start, uint8_t second) {
    for (size_t i = start; i + 2 <= length; ++i)
        if (pending[i] == 0xFF && pending[i + 1] == second) return static_cast<mfxU32>(i);
    return kJpegMarkerNotFound;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ErrorTextStream::Empty();
    fuzzsupport::Sequence next(data, size);
    CSmplBitstreamReader reader;
    Check(reader.Init(fuzzsupport::InputFile(data, size).c_str()) == MFX_ERR_NONE);

    std::vector<uint8_t> buffer(2 + next.Next() % 2048);
    mfxBitstream bs{};
    bs.Data = buffer.data();
    bs.MaxLength = static_cast<mfxU32>(buffer.size());
    size_t consumed = 0;  // stream bytes the consumer has taken

    for (int call = 0; call < 512; ++call) {
        const mfxStatus sts = ReadJpegFrame(&reader, &bs);
        Check(bs.DataFlag == MFX_BITSTREAM_COMPLETE_FRAME);
        Check(size_t{bs.DataOffset} + bs.DataLength <= bs.MaxLength);
        Check(consumed + bs.DataLength <= size);
        const uint8_t* pending = bs.Data + bs.DataOffset;
        Check(bs.DataLength == 0 || std::memcmp(pending, data + consumed, bs.DataLength) == 0);

        // The search agrees with the plain one from any start.
        const mfxU32 from = next.Next() % (bs.DataLength + 4);
        Check(FindJpegMarker(&bs, from, kJpegEndOfImage) == Find(pending, bs.DataLength, from, 0xD9));
        const mfxU32 start = FindJpegMarker(&bs, 0, kJpegStartOfImage);
        Check(start == Find(pending, bs.DataLength, 0, 0xD8));
        const mfxU32 end = start == kJpegMarkerNotFound ? kJpegMarkerNotFound
                                                        : FindJpegMarker(&bs, start, kJpegEndOfImage);

        if (sts == MFX_ERR_NONE) {
            Check(start != kJpegMarkerNotFound && end != kJpegMarkerNotFound && end >= start + 1);
            // The picture and some of what follows it, or only part of the picture.
            const uint32_t choice = next.Next() % 8;
            size_t taken = end + 2;
            if (choice == 0) taken = start + 1;
            if (choice == 1) taken = std::min<size_t>(bs.DataLength, taken + next.Next() % 16);
            bs.DataOffset += static_cast<mfxU32>(taken);
            bs.DataLength -= static_cast<mfxU32>(taken);
            consumed += taken;
            continue;
        }
        Check(sts == MFX_ERR_MORE_DATA);
        Check(end == kJpegMarkerNotFound);
        if (consumed + bs.DataLength == size) break;  // the stream is exhausted
        // The buffer is full: a larger one, or the consumer skips a few bytes.
        Check(bs.DataOffset == 0 && bs.DataLength == bs.MaxLength);
        if (next.Next() % 2 == 0 && buffer.size() < (1u << 20)) {
            std::vector<uint8_t> larger(buffer.size() * 2);
            std::copy(buffer.begin(), buffer.end(), larger.begin());
            buffer.swap(larger);
            bs.Data = buffer.data();
            bs.MaxLength = static_cast<mfxU32>(buffer.size());
        } else {
            const size_t taken = 1 + next.Next() % bs.DataLength;
            bs.DataOffset += static_cast<mfxU32>(taken);
            bs.DataLength -= static_cast<mfxU32>(taken);
            consumed += taken;
        }
    }
    return 0;
}
