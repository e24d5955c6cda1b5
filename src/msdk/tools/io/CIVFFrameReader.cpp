#include "msdk/tools/io/CIVFFrameReader.h"

#include <cstdio>
#include <cstring>

#include "msdk/common/MsdkStatus.h"

namespace {

constexpr const char* kInit = "CIVFFrameReader::Init";
constexpr const char* kRead = "CIVFFrameReader::ReadNextFrame";

constexpr mfxU32 kSignature = MFX_MAKEFOURCC('D', 'K', 'I', 'F');
constexpr mfxU32 kVP8 = MFX_MAKEFOURCC('V', 'P', '8', '0');
constexpr mfxU32 kVP9 = MFX_MAKEFOURCC('V', 'P', '9', '0');

// One little-endian field of its own size. False after a short read.
template <typename T>
bool ReadField(FILE* file, T& value) {
    unsigned char bytes[sizeof(T)];
    if (std::fread(bytes, 1, sizeof(T), file) != sizeof(T)) return false;
    T result = 0;
    for (size_t i = sizeof(T); i-- > 0;) result = static_cast<T>((result << 8) | bytes[i]);
    value = result;
    return true;
}

}  // namespace

void CIVFFrameReader::Reset() {
    if (m_fSource != nullptr) std::fseek(m_fSource, m_hdr.header_len, SEEK_SET);
}

mfxStatus CIVFFrameReader::Init(const wchar_t* strFileName) {
    MSDK_RETURN_ON_FAILURE(kInit, CSmplBitstreamReader::Init(strFileName), "CSmplBitstreamReader::Init");

    // The header is kept only when read whole, so that Reset of a file too short for
    // it goes back to the file's start.
    m_hdr = IvfHeader{};
    IvfHeader hdr{};
    if (!ReadField(m_fSource, hdr.dkif) || !ReadField(m_fSource, hdr.version) ||
        !ReadField(m_fSource, hdr.header_len) || !ReadField(m_fSource, hdr.codec_fourcc) ||
        !ReadField(m_fSource, hdr.width) || !ReadField(m_fSource, hdr.height) ||
        !ReadField(m_fSource, hdr.frame_rate) || !ReadField(m_fSource, hdr.time_scale) ||
        !ReadField(m_fSource, hdr.frame_count) || !ReadField(m_fSource, hdr.reserved))
        return MFX_ERR_MORE_DATA;
    m_hdr = hdr;

    if (std::fseek(m_fSource, m_hdr.header_len, SEEK_SET) != 0) {
        MSDK_APPEND_ERROR_LINE(MFX_ERR_UNSUPPORTED, kInit, "0!=fseek(m_fSource, m_hdr.header_len, SEEK_SET) error");
        return MFX_ERR_UNSUPPORTED;
    }
    if (m_hdr.dkif != kSignature) {
        MSDK_APPEND_ERROR_LINE(MFX_ERR_UNSUPPORTED, kInit, "m_hdr.dkif!=MFX_MAKEFOURCC('D','K','I','F') error");
        return MFX_ERR_UNSUPPORTED;
    }
    // A shorter header would put the first frame inside the header's own fields.
    if (m_hdr.header_len < kHeaderSize) {
        MSDK_APPEND_ERROR_LINE(MFX_ERR_UNSUPPORTED, kInit, "m_hdr.header_len<32 error");
        return MFX_ERR_UNSUPPORTED;
    }
    if (m_hdr.codec_fourcc != kVP8 && m_hdr.codec_fourcc != kVP9) return MFX_ERR_UNSUPPORTED;
    return MFX_ERR_NONE;
}

mfxStatus CIVFFrameReader::ReadNextFrame(mfxBitstream* pBS) {
    MSDK_RETURN_ON_NULL(kRead, pBS, "pBS", MFX_ERR_NULL_PTR);
    MSDK_RETURN_ON_VALUE(kRead, false, "false", m_bInited, "m_bInited", MFX_ERR_NOT_INITIALIZED);

    if (pBS->DataLength > 0 && pBS->DataOffset > 0)
        std::memmove(pBS->Data, pBS->Data + pBS->DataOffset, pBS->DataLength);
    pBS->DataOffset = 0;
    pBS->DataFlag = MFX_BITSTREAM_COMPLETE_FRAME;

    mfxU32 frameSize = 0;
    mfxU64 timeStamp = 0;  // read past, not used
    if (!ReadField(m_fSource, frameSize) || !ReadField(m_fSource, timeStamp)) return MFX_ERR_MORE_DATA;

    const mfxU32 room = pBS->MaxLength > pBS->DataLength ? pBS->MaxLength - pBS->DataLength : 0;
    if (frameSize > room) {
        // Back to the frame's record, so that the frame is not lost.
        std::fseek(m_fSource, -kFrameHeaderSize, SEEK_CUR);
        return MFX_ERR_NOT_ENOUGH_BUFFER;
    }
    if (std::fread(pBS->Data + pBS->DataLength, 1, frameSize, m_fSource) != frameSize) return MFX_ERR_MORE_DATA;
    pBS->DataLength += frameSize;
    return MFX_ERR_NONE;
}
