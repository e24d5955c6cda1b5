// The frame splitter on any byte sequence, fed in chunks that the input chooses: the
// last two bytes seed the chunk sizes. Between calls the caller's buffer is
// compacted and everything the splitter has passed is overwritten, as a reader that
// reuses its buffer does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "msdk/tools/h264/AVC_Spl.h"

namespace {

// Aborts instead of using assert, so a broken expectation stops the run even when NDEBUG is
// defined.
void Check(bool condition) {
    if (!condition) std::abort();
}

// Checks what a delivered frame promises: data is present, the first field has no more slices than
// the whole frame, and each slice lies inside the frame's data.
void CheckFrame(const SplitterFrameInfo* frame) {
    Check(frame != nullptr && frame->Data != nullptr);
    Check(frame->FirstFieldSliceNum <= frame->SliceNum);
    for (uint32_t i = 0; i < frame->SliceNum; ++i) {
        const SplitterSliceInfo& slice = frame->Slice[i];
        // The sum is widened to 64 bits, because an offset near 2^32 plus a length would wrap in
        // 32 bits and pass.
        Check(uint64_t{slice.DataOffset} + slice.DataLength <= frame->DataLength);
        // Four bytes are the three-byte start code compared below plus at least the unit's header
        // byte.
        Check(slice.DataLength >= 4 && slice.SliceType <= 2);
        Check(std::memcmp(frame->Data + slice.DataOffset, "\0\0\1", 3) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t state = size >= 2 ? (uint32_t{data[size - 1]} << 8 | data[size - 2]) * 2654435761u + 1 : 1;
    const auto next = [&state]() {
        state = state * 1103515245u + 12345u;
        // The low bits of this kind of generator repeat after a few steps, so the lowest eight are
        // dropped.
        return state >> 8;
    };
    const uint32_t mode = next() % 4;  // one chunk, bytes, small or mixed chunks

    ProtectedLibrary::AVC_Spl splitter;
    std::vector<uint8_t> buffer;
    mfxBitstream source{};
    size_t at = 0;
    for (int calls = 0; calls < 100000; ++calls) {
        const bool more = at < size;
        if (more) {
            size_t chunk = size;
            if (mode == 1) chunk = 1;
            if (mode == 2) chunk = 1 + next() % 16;
            // Adding 1 keeps a chunk from being empty, so every feeding call moves forward: 1 to
            // 16 bytes here, 1 to 7 or 1 to 4096 in mode 3.
            if (mode == 3) chunk = 1 + next() % (next() % 2 ? 7 : 4096);
            chunk = std::min(chunk, size - at);
            // The unread bytes must be copied out before the old buffer is overwritten. The new
            // chunk then goes behind them, and the offset restarts at 0.
            std::vector<uint8_t> fresh(buffer.begin() + source.DataOffset,
                                       buffer.begin() + source.DataOffset + source.DataLength);
            if (!buffer.empty()) std::memset(buffer.data(), 0xEE, buffer.size());
            fresh.insert(fresh.end(), data + at, data + at + chunk);
            at += chunk;
            buffer.swap(fresh);
            source.Data = buffer.data();
            source.DataOffset = 0;
            source.DataLength = static_cast<mfxU32>(buffer.size());
            source.MaxLength = source.DataLength;
            source.TimeStamp = static_cast<mfxU64>(calls);
            // Here at already counts this chunk, so only the last chunk can carry the flag, and
            // then by a coin toss.
            source.DataFlag = (!(at < size) && (next() % 2)) ? MFX_BITSTREAM_COMPLETE_FRAME : 0;
        }
        SplitterFrameInfo* frame = nullptr;
        const mfxStatus sts = splitter.NextFrame(&source, frame);
        if (sts == MFX_ERR_NONE) {
            CheckFrame(frame);
            splitter.ReleaseFrame();
        } else {
            Check(frame == nullptr);
            Check(sts == MFX_ERR_MORE_DATA || sts == MFX_ERR_NOT_ENOUGH_BUFFER);
            Check(source.DataOffset + source.DataLength <= buffer.size());
            // While input remains, a request for more data just leads to the next chunk; it ends
            // the loop only once everything has been fed.
            if (!more && sts == MFX_ERR_MORE_DATA) break;
        }
    }
    // A null source drains what the splitter still holds, until it asks for more data.
    for (int calls = 0; calls < 1000; ++calls) {
        SplitterFrameInfo* frame = nullptr;
        const mfxStatus sts = splitter.NextFrame(nullptr, frame);
        if (sts == MFX_ERR_MORE_DATA) break;
        Check(sts == MFX_ERR_NONE || sts == MFX_ERR_NOT_ENOUGH_BUFFER);
        if (sts == MFX_ERR_NONE) {
            CheckFrame(frame);
            splitter.ReleaseFrame();
        }
    }
    return 0;
}
