/*
 * Cuts units out of chunks by scanning for start codes, and keeps the state of one unfinished unit
 * between calls. A call moves the source's window past what it has used but leaves the last bytes
 * that could begin a start code, so the caller must put the next chunk behind them. A unit whose
 * end shows in its first chunk points into the source; otherwise its bytes collect in `m_buffer`,
 * which also backs the returned unit until the next call. A null source flushes the last unit.
 */
#include "msdk/tools/h264/StartCodeSearcher.h"

#include <algorithm>
#include <new>

namespace ProtectedLibrary {

mfxStatus MoveBitstreamData(mfxBitstream* bitstream, int64_t step) {
    if (bitstream == nullptr) return MFX_ERR_NULL_PTR;
    const int64_t offset = int64_t{bitstream->DataOffset} + step;
    // Only a forward step can exceed `DataLength`; a backward one is bounded by the offset, so
    // step -4 at offset 10 gives offset 6 and four more bytes of data.
    if (offset < 0 || step > int64_t{bitstream->DataLength}) return MFX_ERR_UNDEFINED_BEHAVIOR;
    bitstream->DataOffset = static_cast<mfxU32>(offset);
    bitstream->DataLength = static_cast<mfxU32>(int64_t{bitstream->DataLength} - step);
    return MFX_ERR_NONE;
}

StartCodeSearcher::ScanResult StartCodeSearcher::Scan(const uint8_t* data, uint32_t size) {
    ScanResult result;
    uint32_t zeros = 0;
    for (uint32_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        if (byte == 0) {
            ++zeros;
            continue;
        }
        if (byte == 1 && zeros >= 2) {
            // Of 00 00 00 00 01 65 the code takes the last three zeros and the 01: `i` is 4,
            // `length` 4 and `position` 1, and the first zero stays with the bytes before it.
            const uint32_t length = std::min<uint32_t>(zeros, 3) + 1;
            if (i + 1 == size) {
                // The callers read the type from the byte behind the start code, so a code without
                // that byte waits for the next chunk.
                result.heldBack = length;
                return result;
            }
            result.found = true;
            result.position = i + 1 - length;
            result.length = length;
            return result;
        }
        zeros = 0;
    }
    result.heldBack = std::min<uint32_t>(zeros, 3);
    return result;
}

// Leaves `m_buffer` alone, because a unit about to be returned may point into it.
void StartCodeSearcher::EndPending() {
    m_pending = false;
    m_overflowed = false;
    m_pendingType = 0;
    m_pendingTimeStamp = -1;
}

void StartCodeSearcher::Reset() {
    EndPending();
    m_buffer.clear();
}

void StartCodeSearcher::RaiseSizeLimit(uint32_t size) { m_sizeLimit = std::max(m_sizeLimit, size); }

void StartCodeSearcher::Gather(const uint8_t* data, uint32_t size, bool limited) {
    if (m_overflowed || size == 0) return;
    // With 10000 bytes gathered and the initial limit of 10240, 240 more still fit and 241 give
    // the unit up.
    if (limited && (m_buffer.size() + size > m_sizeLimit)) {
        // A unit larger than any picture of the stream: dropped whole rather than
        // handed on without its beginning.
        m_overflowed = true;
        m_buffer.clear();
        return;
    }
    try {
        m_buffer.insert(m_buffer.end(), data, data + size);
    } catch (const std::bad_alloc&) {
        m_overflowed = true;
        m_buffer.clear();
    }
}

uint32_t StartCodeSearcher::NextUnit(mfxBitstream* source, mfxBitstream* unit, bool* complete) {
    *complete = false;

    if (source == nullptr) {  // end of the stream
        uint32_t type = 0;
        if (m_pending && !m_overflowed && !m_buffer.empty()) {
            *unit = mfxBitstream{};
            unit->Data = m_buffer.data();
            unit->DataLength = static_cast<mfxU32>(m_buffer.size());
            unit->TimeStamp = static_cast<mfxU64>(m_pendingTimeStamp);
            type = m_pendingType;
            *complete = true;
        } else {
            m_buffer.clear();
        }
        EndPending();
        return type;
    }

    if (!m_pending) m_buffer.clear();
    if (source->Data == nullptr || source->DataLength == 0) return 0;

    const uint8_t* data = source->Data + source->DataOffset;
    const ScanResult scan = Scan(data, source->DataLength);

    if (!m_pending) {
        if (!scan.found) {
            // Bytes before the first start code belong to no unit.
            MoveBitstreamData(source, source->DataLength - scan.heldBack);
            return 0;
        }
        m_pending = true;
        m_overflowed = false;
        m_pendingType = data[scan.position + scan.length] & 0x1F;
        m_pendingTimeStamp = static_cast<int64_t>(source->TimeStamp);
        MoveBitstreamData(source, scan.position + scan.length);

        const uint8_t* unitData = source->Data + source->DataOffset;
        const ScanResult next = Scan(unitData, source->DataLength);
        // In a source marked as a complete frame the end of the data also ends the unit, with no
        // further start code needed; up to three trailing zeros stay in the source.
        if (next.found || (source->DataFlag & MFX_BITSTREAM_COMPLETE_FRAME)) {
            const uint32_t length = next.found ? next.position : source->DataLength - next.heldBack;
            *unit = mfxBitstream{};
            unit->Data = const_cast<mfxU8*>(unitData);
            unit->DataLength = length;
            unit->TimeStamp = static_cast<mfxU64>(m_pendingTimeStamp);
            const uint32_t type = m_pendingType;
            MoveBitstreamData(source, length);
            EndPending();
            *complete = true;
            return type;
        }
        const uint32_t length = source->DataLength - next.heldBack;
        Gather(unitData, length, true);
        MoveBitstreamData(source, length);
        return 0;
    }

    // A unit is being gathered.
    if (scan.found) {
        // The unit's end is known now, so its last piece is taken without the limit. The window
        // then stops at the new start code, where the next call begins.
        Gather(data, scan.position, false);
        MoveBitstreamData(source, scan.position);
        const bool keep = !m_overflowed && !m_buffer.empty();
        const uint32_t type = m_pendingType;
        if (keep) {
            *unit = mfxBitstream{};
            unit->Data = m_buffer.data();
            unit->DataLength = static_cast<mfxU32>(m_buffer.size());
            unit->TimeStamp = static_cast<mfxU64>(m_pendingTimeStamp);
            *complete = true;
        }
        EndPending();
        return keep ? type : 0;
    }
    const uint32_t length = source->DataLength - scan.heldBack;
    Gather(data, length, true);
    MoveBitstreamData(source, length);
    return 0;
}

// While a unit is being gathered, this looks past it to the next start code.
uint32_t StartCodeSearcher::PeekUnitType(mfxBitstream* source) {
    if (!m_pending) m_buffer.clear();
    if (source == nullptr || source->Data == nullptr || source->DataLength == 0) return 0;
    const uint8_t* data = source->Data + source->DataOffset;
    const ScanResult scan = Scan(data, source->DataLength);
    if (!scan.found) return 0;
    return data[scan.position + scan.length] & 0x1F;
}

}  // namespace ProtectedLibrary
