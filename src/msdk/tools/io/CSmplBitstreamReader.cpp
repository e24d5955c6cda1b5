/*
 * Reads a file in chunks into the caller's buffer, keeping the bytes not yet consumed ahead of the
 * new ones. Init opens the file and sets `m_bInited`, which ReadNextFrame requires; Close undoes
 * both, while Reset only moves the file position.
 */
#include "msdk/tools/io/CSmplBitstreamReader.h"

#include <cstring>

#include "msdk/common/MsdkStatus.h"
#include "platform/Utf8.h"

namespace {

constexpr const char* kInit = "CSmplBitstreamReader::Init";
constexpr const char* kRead = "CSmplBitstreamReader::ReadNextFrame";

}  // namespace

CSmplBitstreamReader::~CSmplBitstreamReader() {
    if (m_fSource != nullptr) std::fclose(m_fSource);
}

void CSmplBitstreamReader::Reset() {
    if (m_fSource != nullptr) std::fseek(m_fSource, 0, SEEK_SET);
}

void CSmplBitstreamReader::Close() {
    if (m_fSource != nullptr) std::fclose(m_fSource);
    m_fSource = nullptr;
    m_bInited = false;
}

mfxStatus CSmplBitstreamReader::Init(const wchar_t* strFileName) {
    MSDK_RETURN_ON_NULL(kInit, strFileName, "strFileName", MFX_ERR_NULL_PTR);
    MSDK_RETURN_ON_VALUE(kInit, true, "0", strFileName[0] == L'\0', "msdk_strlen(strFileName)",
                         MFX_ERR_NOT_INITIALIZED);
    // Close is virtual, so a derived reader drops its own state here as well; if opening then
    // fails, the reader stays closed.
    Close();
    m_fSource = std::fopen(platform::WideToFileName(strFileName).c_str(), "rb");
    MSDK_RETURN_ON_NULL(kInit, m_fSource, "m_fSource", MFX_ERR_NULL_PTR);
    m_bInited = true;
    return MFX_ERR_NONE;
}

mfxStatus CSmplBitstreamReader::ReadNextFrame(mfxBitstream* pBS) {
    MSDK_RETURN_ON_NULL(kRead, pBS, "pBS", MFX_ERR_NULL_PTR);
    MSDK_RETURN_ON_VALUE(kRead, false, "false", m_bInited, "m_bInited", MFX_ERR_NOT_INITIALIZED);
    // A bitstream whose data does not lie within its buffer would make the room left
    // wrap around below.
    MSDK_RETURN_ON_VALUE(kRead, true, "true",
                         static_cast<uint64_t>(pBS->DataOffset) + pBS->DataLength > pBS->MaxLength ||
                             (pBS->Data == nullptr && pBS->MaxLength > 0),
                         "pBS->DataOffset+pBS->DataLength>pBS->MaxLength", MFX_ERR_UNDEFINED_BEHAVIOR);

    // With offset 700, length 300 and a 1000-byte buffer, the 300 bytes move to the front and 700
    // can be read behind them. The two ranges may overlap, hence memmove.
    if (pBS->DataLength > 0 && pBS->DataOffset > 0)
        std::memmove(pBS->Data, pBS->Data + pBS->DataOffset, pBS->DataLength);
    pBS->DataOffset = 0;

    const size_t read = std::fread(pBS->Data + pBS->DataLength, 1, pBS->MaxLength - pBS->DataLength, m_fSource);
    // A full buffer leaves no room and so gives the same status as the end of the file.
    if (read == 0) return MFX_ERR_MORE_DATA;
    pBS->DataLength += static_cast<mfxU32>(read);
    return MFX_ERR_NONE;
}
