/*
 * Creates an output file and appends frames to it, refusing a file that is one of the writer's
 * inputs. Init and Reset both close the old file and go through OpenFile, which relies on
 * CreateOutput to open, check and empty the file, and keeps the name for a later Reset.
 * WriteNextFrame works only between a successful open and the next close, which `m_bInited`
 * tracks.
 */
#include "msdk/tools/io/CSmplBitstreamWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "msdk/common/MsdkStatus.h"
#include "platform/Console.h"
#include "platform/Utf8.h"

namespace {

constexpr const char* kInit = "CSmplBitstreamWriter::Init";
constexpr const char* kWrite = "CSmplBitstreamWriter::WriteNextFrame";

}  // namespace

CSmplBitstreamWriter::~CSmplBitstreamWriter() { CloseOwnFile(); }

mfxStatus CSmplBitstreamWriter::Init(const wchar_t* strFileName) {
    MSDK_RETURN_ON_NULL(kInit, strFileName, "strFileName", MFX_ERR_NULL_PTR);
    MSDK_RETURN_ON_VALUE(kInit, true, "0", strFileName[0] == L'\0', "msdk_strlen(strFileName)",
                         MFX_ERR_NOT_INITIALIZED);
    const std::wstring name = strFileName;  // the argument may be the kept name itself
    // This call is virtual, so a derived writer also lets go of what it holds, unlike in Reset.
    Close();
    return OpenFile(name);
}

FILE* CSmplBitstreamWriter::CreateOutput(const std::wstring& name) const {
    // The console says which output and why; the caller's check keeps its line in the
    // error text.
    auto refuse = [&name](int descriptor) -> FILE* {
        // Saved first, because close and the printing may change errno.
        const int error = errno;
        if (descriptor >= 0) close(descriptor);
        platform::ConsolePrintf(L"ERROR: Cannot open output file %ls: %s\n", name.c_str(), std::strerror(error));
        return nullptr;
    };
    // Opened as "wb+" opens, but not yet emptied: what the file is decides first.
    const int descriptor = open(platform::WideToFileName(name.c_str()).c_str(), O_RDWR | O_CREAT, 0666);
    if (descriptor < 0) return refuse(descriptor);
    const std::optional<FileIdentity> output = FileIdentity::Of(descriptor, name);
    if (!output) return refuse(descriptor);
    // Compared before the file is emptied, so an input named as the output keeps its contents.
    for (const FileIdentity& input : m_InputFiles) {
        if (input.IsSameFile(*output)) {
            close(descriptor);
            platform::ConsolePrintf(L"ERROR: The output file %ls is the input file %ls\n", name.c_str(),
                                    input.Name().c_str());
            return nullptr;
        }
    }
    // Only a regular file is emptied; a device or a pipe is written as it stands.
    if (output->IsRegularFile() && ftruncate(descriptor, 0) != 0) return refuse(descriptor);
    // fdopen does not truncate, even with "wb+"; the ftruncate above does that. Once it succeeds,
    // fclose also closes the descriptor.
    FILE* file = fdopen(descriptor, "wb+");
    if (file == nullptr) return refuse(descriptor);
    return file;
}

mfxStatus CSmplBitstreamWriter::OpenFile(const std::wstring& name) {
    m_fSource = CreateOutput(name);
    MSDK_RETURN_ON_NULL(kInit, m_fSource, "m_fSource", MFX_ERR_NULL_PTR);
    // Stored only after a successful open, so a failed Init leaves the earlier name for Reset.
    m_sFileName = name;
    m_bInited = true;
    return MFX_ERR_NONE;
}

mfxStatus CSmplBitstreamWriter::Reset() {
    MSDK_RETURN_ON_VALUE(kInit, true, "0", m_sFileName.empty(), "msdk_strlen(strFileName)", MFX_ERR_NOT_INITIALIZED);
    const std::wstring name = m_sFileName;
    // Only the writer's own file starts afresh: a duplicate file stays.
    CloseOwnFile();
    return OpenFile(name);
}

mfxStatus CSmplBitstreamWriter::WriteNextFrame(mfxBitstream* pMfxBitstream, bool bPrint) {
    MSDK_RETURN_ON_VALUE(kWrite, false, "false", m_bInited, "m_bInited", MFX_ERR_NOT_INITIALIZED);
    MSDK_RETURN_ON_NULL(kWrite, pMfxBitstream, "pMfxBitstream", MFX_ERR_NULL_PTR);

    const size_t written = std::fwrite(pMfxBitstream->Data + pMfxBitstream->DataOffset, 1,
                                       pMfxBitstream->DataLength, m_fSource);
    if (written != pMfxBitstream->DataLength) {
        MSDK_APPEND_ERROR_LINE(MFX_ERR_UNDEFINED_BEHAVIOR, kWrite, "pMfxBitstream->DataLength!=nBytesWritten error");
        return MFX_ERR_UNDEFINED_BEHAVIOR;
    }

    // Marks the frame as consumed; after a short write the length stays as it was and the frame is
    // not counted.
    pMfxBitstream->DataLength = 0;
    m_nFramesWritten++;
    // Prints at frames 1, 100, 200 and so on; the carriage return keeps the counter on one console
    // line.
    if (bPrint && (m_nFramesWritten == 1 || m_nFramesWritten % 100 == 0))
        platform::ConsolePrintf(L"Frame number: %u\r", m_nFramesWritten);
    return MFX_ERR_NONE;
}

void CSmplBitstreamWriter::Close() { CloseOwnFile(); }

void CSmplBitstreamWriter::CloseOwnFile() {
    if (m_fSource != nullptr) std::fclose(m_fSource);
    // Clearing the pointer lets this run again, as when the destructor follows Close.
    m_fSource = nullptr;
    m_bInited = false;
}
