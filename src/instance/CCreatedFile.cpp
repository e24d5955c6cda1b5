#include "instance/CCreatedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavformat/avio.h>
}

namespace {

// The name that `path`, a symbolic link, finally leads to when nothing of that name
// exists; empty when the link leads to something that exists, or loops.
std::string MissingLinkTarget(std::string path) {
    for (int depth = 0; depth < 40; ++depth) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? path : std::string();
        if (!S_ISLNK(info.st_mode)) return std::string();
        std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size()) return std::string();
        target.resize(static_cast<size_t>(length));
        if (target[0] != '/') {
            const size_t slash = path.rfind('/');
            target = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
        }
        path = target;
    }
    return std::string();
}

}  // namespace

CCreatedFile::CCreatedFile(const std::string& url) {
    const char* protocol = avio_find_protocol_name(url.c_str());
    if (protocol == nullptr || std::strcmp(protocol, "file") != 0) return;
    // The media library's file protocol reads a name with or without its "file:" prefix.
    path_ = url.rfind("file:", 0) == 0 ? url.substr(5) : url;
    if (path_.empty()) return;
    // O_EXCL: a name that exists in any form stays someone else's. A symbolic link that
    // leads nowhere yet is followed: the file it leads to is the one this Open creates.
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        const std::string target = MissingLinkTarget(path_);
        if (target.empty()) return;
        path_ = target;
        fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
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
