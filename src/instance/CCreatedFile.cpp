#include "instance/CCreatedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

extern "C" {
#include <libavformat/avio.h>
}

CCreatedFile::CCreatedFile(const std::string& url) {
    const char* protocol = avio_find_protocol_name(url.c_str());
    if (protocol == nullptr || std::strcmp(protocol, "file") != 0) return;
    // The media library's file protocol reads a name with or without its "file:" prefix.
    path_ = url.rfind("file:", 0) == 0 ? url.substr(5) : url;
    if (path_.empty()) return;
    // O_EXCL: a name that exists in any form (a symbolic link too) stays someone else's.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        created_ = true;
        device_ = info.st_dev;
        inode_ = info.st_ino;
    }
    ::close(fd);
    if (!created_) ::unlink(path_.c_str());
}

void CCreatedFile::Remove() {
    if (!created_) return;
    created_ = false;
    struct stat info {};
    if (::lstat(path_.c_str(), &info) != 0 || info.st_dev != device_ || info.st_ino != inode_) return;
    ::unlink(path_.c_str());
}
