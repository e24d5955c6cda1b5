// Reads VP8 and VP9 streams stored in IVF files, one whole coded frame per call: the
// file header is checked once by Init, and each frame is appended to the caller's
// pending data with the size that precedes it in the file.
//
// A file is a 32-byte header (its length field may announce more; the first frame
// starts there), then frames, each a 12-byte record (u32 size, u64 time stamp) and
// the coded frame.
#pragma once

#include <mfx/mfxvideo.h>

#include "msdk/tools/io/CSmplBitstreamReader.h"
#include "msdk/tools/io/IvfHeader.h"

class CIVFFrameReader : public CSmplBitstreamReader {
public:
    static constexpr mfxU16 kHeaderSize = 32;
    static constexpr long kFrameHeaderSize = 12;

    CIVFFrameReader() = default;

    // Back to the first frame (the start of the file when no header has been read);
    // nothing without a file.
    void Reset() override;

    // Opens the file, reads and checks its header and positions the file at its first
    // frame. MFX_ERR_MORE_DATA for a file shorter than the header; MFX_ERR_UNSUPPORTED
    // for a wrong signature, a header length below 32 or a codec other than VP8 and
    // VP9 (the file then stays open until Close).
    mfxStatus Init(const wchar_t* strFileName) override;
    // Moves the pending bytes to the front and appends the next frame behind them,
    // marking the buffer as holding complete frames. MFX_ERR_MORE_DATA at the end of
    // the file or in a cut frame. MFX_ERR_NOT_ENOUGH_BUFFER when the frame does not
    // fit: the file is set back to the frame's record, so a call with more room reads
    // the same frame. Without an open file, MFX_ERR_NOT_INITIALIZED.
    mfxStatus ReadNextFrame(mfxBitstream* pBS) override;

protected:
    IvfHeader m_hdr{};
};
