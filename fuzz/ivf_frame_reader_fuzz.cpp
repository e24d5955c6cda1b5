// The IVF frame reader on any file, checked against a model of the format: every
// frame delivered is the file's frame at the model's position, appended behind the
// pending bytes; a frame that does not fit leaves the file where it was; the end of
// the file or a cut frame ends the run. Buffer sizes, pending bytes kept and resets
// are chosen by the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ReaderFuzzSupport.h"
#include "msdk/common/ErrorTextStream.h"
#include "msdk/tools/io/CIVFFrameReader.h"

using fuzzsupport::Check;

namespace {

uint64_t LE(const uint8_t* p, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = bytes; i-- > 0;) value = value << 8 | p[i];
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ErrorTextStream::Empty();
    fuzzsupport::Sequence next(data, size);
    CIVFFrameReader reader;
    const mfxStatus init = reader.Init(fuzzsupport::InputFile(data, size).c_str());

    // What Init must make of the header.
    const bool whole = size >= 32;
    const size_t headerLen = whole ? LE(data + 6, 2) : 0;
    if (!whole) {
        Check(init == MFX_ERR_MORE_DATA);
    } else if (std::memcmp(data, "DKIF", 4) != 0 || headerLen < 32) {
        Check(init == MFX_ERR_UNSUPPORTED);
    } else {
        const bool vpx = std::memcmp(data + 8, "VP80", 4) == 0 || std::memcmp(data + 8, "VP90", 4) == 0;
        Check(init == (vpx ? MFX_ERR_NONE : MFX_ERR_UNSUPPORTED));
    }
    // The file stays open after a refused header (its frames are read all the same);
    // a header read short left the file at its end.
    size_t position = whole ? headerLen : size;

    std::vector<uint8_t> buffer(1 + next.Next() % 512);
    mfxBitstream bs{};
    bs.Data = buffer.data();
    bs.MaxLength = static_cast<mfxU32>(buffer.size());
    std::vector<uint8_t> pending;  // what the buffer must hold from DataOffset on
    const auto holdsPending = [&]() {
        return bs.DataOffset == 0 && bs.DataLength == pending.size() && bs.DataLength <= bs.MaxLength &&
               (pending.empty() || std::memcmp(bs.Data, pending.data(), pending.size()) == 0);
    };

    for (int call = 0; call < 256; ++call) {
        const uint32_t choice = next.Next();
        if (choice % 29 == 0) {  // back to the first frame
            reader.Reset();
            position = whole ? headerLen : 0;
        }
        if (choice % 3 == 0 && !pending.empty()) {  // the consumer takes some bytes
            const size_t taken = next.Next() % (pending.size() + 1);
            bs.DataOffset += static_cast<mfxU32>(taken);
            bs.DataLength -= static_cast<mfxU32>(taken);
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
        }
        const mfxU32 room = bs.MaxLength - bs.DataLength;
        const mfxStatus sts = reader.ReadNextFrame(&bs);
        Check(bs.DataFlag == MFX_BITSTREAM_COMPLETE_FRAME);

        const bool record = position <= size && size - position >= 12;
        const uint64_t frameSize = record ? LE(data + position, 4) : 0;
        if (sts == MFX_ERR_NONE) {
            Check(record && frameSize <= room && size - position - 12 >= frameSize);
            const uint8_t* frame = data + position + 12;
            pending.insert(pending.end(), frame, frame + frameSize);
            position += 12 + frameSize;
            Check(holdsPending());
            if (next.Next() % 2 == 0) {  // everything consumed
                bs.DataOffset = bs.DataLength;
                bs.DataLength = 0;
                pending.clear();
            }
            continue;
        }
        Check(holdsPending());
        if (sts == MFX_ERR_NOT_ENOUGH_BUFFER) {
            Check(record && frameSize > room);
            if (frameSize > (1u << 20)) break;
            // A larger buffer, pending bytes copied, for the same frame next time.
            std::vector<uint8_t> larger(pending.size() + frameSize + next.Next() % 64);
            std::copy(pending.begin(), pending.end(), larger.begin());
            buffer.swap(larger);
            bs.Data = buffer.data();
            bs.MaxLength = static_cast<mfxU32>(buffer.size());
            continue;
        }
        Check(sts == MFX_ERR_MORE_DATA);
        Check(!record || (frameSize <= room && size - position - 12 < frameSize));
        break;
    }
    return 0;
}
