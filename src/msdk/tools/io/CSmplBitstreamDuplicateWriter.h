// A bitstream writer that writes every frame a second time into a duplicate file.
// Several writers can share one duplicate file (JoinDuplicate), which then receives
// the frames of all of them in call order. The writer that created the duplicate
// file owns it and closes it (at Close, a new Init or InitDuplicate, or destruction);
// writers that joined it write no further frames from then on.
#pragma once

#include <memory>

#include "msdk/tools/io/CSmplBitstreamWriter.h"

class CSmplBitstreamDuplicateWriter : public CSmplBitstreamWriter {
public:
    CSmplBitstreamDuplicateWriter() = default;
    ~CSmplBitstreamDuplicateWriter() override;

    // Writes the frame to the duplicate file, then to the writer's own file; the
    // status is that of the last failing write.
    mfxStatus WriteNextFrame(mfxBitstream* pMfxBitstream, bool bPrint = true) override;
    // Gives up the duplicate file (closing it if owned), then closes the own file.
    void Close() override;
    // Creates the writer's own duplicate file (as Init creates the own file, an input
    // file refused).
    virtual mfxStatus InitDuplicate(const wchar_t* strFileName);
    // Shares the duplicate file of another writer.
    virtual mfxStatus JoinDuplicate(CSmplBitstreamDuplicateWriter* pJoinee);

protected:
    // A duplicate file and the writers that use it: the owner closes it for all.
    struct DuplicateFile {
        FILE* file = nullptr;
        ~DuplicateFile();
        void CloseFile();
    };

    bool HasDuplicate() const { return m_fSourceDuplicate != nullptr && m_fSourceDuplicate->file != nullptr; }
    void ReleaseDuplicate();

    std::shared_ptr<DuplicateFile> m_fSourceDuplicate;
    bool m_bDuplicateJoined = false;
};
