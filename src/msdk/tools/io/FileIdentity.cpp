/*
 * Identifies a file by the device and inode behind an open descriptor, so different paths or hard
 * links to it compare equal.
 */
#include "msdk/tools/io/FileIdentity.h"

#include <sys/stat.h>

#include <utility>

FileIdentity::FileIdentity(dev_t device, ino_t inode, mode_t mode, std::wstring name)
    : m_Device(device), m_Inode(inode), m_Mode(mode), m_sName(std::move(name)) {}

std::optional<FileIdentity> FileIdentity::Of(int descriptor, std::wstring name) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0) return std::nullopt;
    return FileIdentity(status.st_dev, status.st_ino, status.st_mode, std::move(name));
}

bool FileIdentity::HoldsData() const { return S_ISREG(m_Mode) || S_ISBLK(m_Mode); }

bool FileIdentity::IsRegularFile() const { return S_ISREG(m_Mode); }

// Inode numbers are unique only within a device, so both must match; two descriptors of /dev/null
// give false, as a character device fails HoldsData.
bool FileIdentity::IsSameFile(const FileIdentity& other) const {
    return HoldsData() && other.HoldsData() && m_Device == other.m_Device && m_Inode == other.m_Inode;
}
