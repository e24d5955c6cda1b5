// Which file an open descriptor reaches, told by its device and inode, with the name
// it was opened by. Every name of one file (the same path spelt another way, a hard
// link, a symbolic link or a path through one) gives the same identity, so that a
// tool can tell that an output it is about to empty is one of its inputs.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

class FileIdentity {
public:
    // The file `descriptor` is open on, known by `name`; nothing when fstat refuses
    // the descriptor (errno tells why).
    static std::optional<FileIdentity> Of(int descriptor, std::wstring name);

    // True when both are one file that keeps its data: a regular file or a block
    // device, which writing through one name changes for the other. Terminals, pipes
    // and other character devices (/dev/null, /dev/stdout) are never the same here:
    // what is written to them is not what is read.
    bool IsSameFile(const FileIdentity& other) const;
    // Whether the file keeps what is written to it (a regular file or a block device).
    bool HoldsData() const;
    // Whether the file is a regular file, which opening for output empties.
    bool IsRegularFile() const;

    const std::wstring& Name() const { return m_sName; }

private:
    FileIdentity(dev_t device, ino_t inode, mode_t mode, std::wstring name);

    dev_t m_Device;
    ino_t m_Inode;
    mode_t m_Mode;
    std::wstring m_sName;
};
