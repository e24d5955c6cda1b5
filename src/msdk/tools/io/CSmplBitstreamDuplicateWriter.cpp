/*
 * Writes each frame to a duplicate file before the writer's own file. The duplicate sits in a
 * `DuplicateFile` shared by pointer between the writer that created it and those that joined it;
 * closing it nulls `file` in that shared object, which is how joined writers notice through
 * `HasDuplicate`. Since the base Init calls the virtual Close, which releases the duplicate,
 * InitDuplicate or JoinDuplicate has to come after Init.
 */
#include "msdk/tools/io/CSmplBitstreamDuplicateWriter.h"

#include <memory>
#include <utility>

#include "msdk/common/MsdkStatus.h"

namespace {

constexpr const char* kInitDuplicate = "CSmplBitstreamDuplicateWriter::InitDuplicate";
constexpr const char* kJoin = "CSmplBitstreamDuplicateWriter::JoinDuplicate";
constexpr const char* kWrite = "CSmplBitstreamDuplicateWriter::WriteNextFrame";

}  // namespace

CSmplBitstreamDuplicateWriter::DuplicateFile::~DuplicateFile() { CloseFile(); }

void CSmplBitstreamDuplicateWriter::DuplicateFile::CloseFile() {
    if (file != nullptr) std::fclose(file);
    // Clearing `file` makes a second call do nothing, as when the destructor runs after the owner
    // has closed the file.
    file = nullptr;
}

CSmplBitstreamDuplicateWriter::~CSmplBitstreamDuplicateWriter() { ReleaseDuplicate(); }

void CSmplBitstreamDuplicateWriter::ReleaseDuplicate() {
    // An owned duplicate file is closed for every writer that joined it; a joined one
    // is only let go.
    if (m_fSourceDuplicate != nullptr && !m_bDuplicateJoined) m_fSourceDuplicate->CloseFile();
    m_fSourceDuplicate.reset();
    m_bDuplicateJoined = false;
}

mfxStatus CSmplBitstreamDuplicateWriter::InitDuplicate(const wchar_t* strFileName) {
    MSDK_RETURN_ON_NULL(kInitDuplicate, strFileName, "strFileName", MFX_ERR_NULL_PTR);
    MSDK_RETURN_ON_VALUE(kInitDuplicate, true, "0", strFileName[0] == L'\0', "msdk_strlen(strFileName)",
                         MFX_ERR_NOT_INITIALIZED);
    // The old duplicate goes first, so a failed creation leaves the writer with none.
    ReleaseDuplicate();

    auto duplicate = std::make_shared<DuplicateFile>();
    duplicate->file = CreateOutput(strFileName);
    MSDK_RETURN_ON_NULL(kInitDuplicate, duplicate->file, "m_fSourceDuplicate", MFX_ERR_NULL_PTR);
    m_fSourceDuplicate = std::move(duplicate);
    m_bDuplicateJoined = false;
    return MFX_ERR_NONE;
}

mfxStatus CSmplBitstreamDuplicateWriter::JoinDuplicate(CSmplBitstreamDuplicateWriter* pJoinee) {
    MSDK_RETURN_ON_NULL(kJoin, pJoinee, "pJoinee", MFX_ERR_NULL_PTR);
    MSDK_RETURN_ON_VALUE(kJoin, false, "NULL", pJoinee->HasDuplicate(), "pJoinee->m_fSourceDuplicate",
                         MFX_ERR_NOT_INITIALIZED);
    if (pJoinee == this) return MFX_ERR_NONE;  // already its own duplicate
    std::shared_ptr<DuplicateFile> shared = pJoinee->m_fSourceDuplicate;
    ReleaseDuplicate();
    m_fSourceDuplicate = std::move(shared);
    // Joining a writer that has itself joined works too: if B joins A and C joins B, all three
    // share A's file, and it is A's release that closes it.
    m_bDuplicateJoined = true;
    return MFX_ERR_NONE;
}

mfxStatus CSmplBitstreamDuplicateWriter::WriteNextFrame(mfxBitstream* pMfxBitstream, bool bPrint) {
    MSDK_RETURN_ON_VALUE(kWrite, false, "NULL", HasDuplicate(), "m_fSourceDuplicate", MFX_ERR_NOT_INITIALIZED);
    MSDK_RETURN_ON_NULL(kWrite, pMfxBitstream, "pMfxBitstream", MFX_ERR_NULL_PTR);

    // The duplicate has to be written first: the base class sets `DataLength` to 0 after a
    // successful write, so nothing would be left to copy.
    const size_t written = std::fwrite(pMfxBitstream->Data + pMfxBitstream->DataOffset, 1,
                                       pMfxBitstream->DataLength, m_fSourceDuplicate->file);
    if (written != pMfxBitstream->DataLength) {
        MSDK_APPEND_ERROR_LINE(MFX_ERR_UNDEFINED_BEHAVIOR, kWrite, "pMfxBitstream->DataLength!=nBytesWritten error");
        return MFX_ERR_UNDEFINED_BEHAVIOR;
    }
    // A failure of the own file is the caller's to know, not only the text's.
    return CSmplBitstreamWriter::WriteNextFrame(pMfxBitstream, bPrint);
}

void CSmplBitstreamDuplicateWriter::Close() {
    ReleaseDuplicate();
    CSmplBitstreamWriter::Close();
}
