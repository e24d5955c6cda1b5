#include "msdk/tools/h264/CH264FrameReader.h"

#include <cstring>
#include <new>

#include "msdk/qsv/BitstreamUtils.h"
#include "msdk/qsv/ParamUtils.h"
#include "msdk/tools/h264/AVC_Spl.h"

void CH264FrameReader::SourceDeleter::operator()(mfxBitstream* bitstream) const {
    if (bitstream->Data != nullptr) WipeMfxBitstream(bitstream);
    delete bitstream;
}

CH264FrameReader::CH264FrameReader() = default;

CH264FrameReader::~CH264FrameReader() {
    m_pSplitter.reset();
    m_pSourceBitstream.reset();
    CSmplBitstreamReader::Close();
}

void CH264FrameReader::Close() {
    if (m_pSourceBitstream && m_pSourceBitstream->Data != nullptr) {
        WipeMfxBitstream(m_pSourceBitstream.get());
        *m_pSourceBitstream = mfxBitstream{};
    }
    CSmplBitstreamReader::Close();
    m_pFrameCopy.reset();
    m_nFrameCopySize = 0;
    m_pPreparedFrame = nullptr;  // it described the copy just freed
    m_FrameBitstream = mfxBitstream{};
}

mfxStatus CH264FrameReader::Init(const wchar_t* strFileName) {
    mfxStatus sts = CSmplBitstreamReader::Init(strFileName);
    if (sts != MFX_ERR_NONE) return sts;

    m_bEndOfStream = false;
    m_pPreparedFrame = nullptr;
    m_pSourceBitstream.reset(new (std::nothrow) mfxBitstream{});
    if (!m_pSourceBitstream) return MFX_ERR_MEMORY_ALLOC;
    sts = InitMfxBitstream(m_pSourceBitstream.get(), kSourceBufferSize);
    if (sts != MFX_ERR_NONE) return sts;

    m_pCurrentFrame = nullptr;  // it belonged to the splitter replaced here
    m_pSplitter.reset(new (std::nothrow) ProtectedLibrary::AVC_Spl());
    if (!m_pSplitter) return MFX_ERR_MEMORY_ALLOC;
    m_pFrameCopy.reset();
    m_nFrameCopySize = 0;
    m_FrameBitstream = mfxBitstream{};
    return MFX_ERR_NONE;
}

mfxStatus CH264FrameReader::PrepareNextFrame(mfxBitstream* pBS, mfxBitstream** ppFrame) {
    if (ppFrame == nullptr) return MFX_ERR_NULL_PTR;
    *ppFrame = nullptr;
    if (!m_pSplitter) return MFX_ERR_NOT_INITIALIZED;

    if (m_pCurrentFrame == nullptr) {
        const mfxStatus sts = m_pSplitter->NextFrame(pBS, m_pCurrentFrame);
        if (sts != MFX_ERR_NONE) return sts;
        if (m_pCurrentFrame == nullptr) return MFX_ERR_NULL_PTR;
    }

    const mfxU32 length = m_pCurrentFrame->DataLength;
    if (m_nFrameCopySize < length || !m_pFrameCopy) {
        m_pFrameCopy.reset();
        m_nFrameCopySize = 0;
        m_pFrameCopy.reset(new (std::nothrow) mfxU8[length > 0 ? length : 1]);
        if (!m_pFrameCopy) return MFX_ERR_MEMORY_ALLOC;  // the frame is kept for the next call
        m_nFrameCopySize = length;
    }
    if (length > 0) std::memcpy(m_pFrameCopy.get(), m_pCurrentFrame->Data, length);

    m_FrameBitstream = mfxBitstream{};
    m_FrameBitstream.Data = m_pFrameCopy.get();
    m_FrameBitstream.DataOffset = 0;
    m_FrameBitstream.DataLength = length;
    m_FrameBitstream.MaxLength = length;
    m_FrameBitstream.DataFlag = MFX_BITSTREAM_COMPLETE_FRAME;
    m_FrameBitstream.TimeStamp = m_pCurrentFrame->TimeStamp;

    m_pSplitter->ReleaseFrame();
    m_pCurrentFrame = nullptr;
    *ppFrame = &m_FrameBitstream;
    return MFX_ERR_NONE;
}

mfxStatus CH264FrameReader::ReadNextFrame(mfxBitstream* pBS) {
    if (pBS == nullptr) return MFX_ERR_NULL_PTR;
    // Without Init, or after Close, there is no source to read into.
    if (!m_bInited || !m_pSplitter || !m_pSourceBitstream || m_pSourceBitstream->Data == nullptr)
        return MFX_ERR_NOT_INITIALIZED;
    mfxBitstream* source = m_pSourceBitstream.get();

    pBS->DataFlag = MFX_BITSTREAM_COMPLETE_FRAME;

    // A frame that an earlier call could not copy goes out before any other.
    if (m_pPreparedFrame != nullptr) {
        const mfxStatus copied = CopyBitstream(pBS, m_pPreparedFrame);
        if (copied < MFX_ERR_NONE) return copied;
        m_pPreparedFrame = nullptr;
        return MFX_ERR_NONE;
    }

    while (source->DataLength == 0 && !m_bEndOfStream) {
        const mfxStatus sts = CSmplBitstreamReader::ReadNextFrame(source);
        if (sts == MFX_ERR_MORE_DATA) {
            m_bEndOfStream = true;
            break;
        }
        if (sts != MFX_ERR_NONE) return sts;
    }

    mfxStatus sts = MFX_ERR_NONE;
    for (;;) {
        sts = PrepareNextFrame(m_bEndOfStream ? nullptr : source, &m_pPreparedFrame);
        if (sts == MFX_ERR_NONE) break;
        if (sts != MFX_ERR_MORE_DATA) return sts;
        if (m_bEndOfStream) break;
        const mfxStatus read = CSmplBitstreamReader::ReadNextFrame(source);
        if (read == MFX_ERR_MORE_DATA)
            m_bEndOfStream = true;
        else if (read != MFX_ERR_NONE)
            return read;
    }

    if (m_pPreparedFrame != nullptr) {
        const mfxStatus copied = CopyBitstream(pBS, m_pPreparedFrame);
        if (copied < MFX_ERR_NONE) return copied;  // kept: the next call hands it out
        m_pPreparedFrame = nullptr;
    }
    return sts;
}
