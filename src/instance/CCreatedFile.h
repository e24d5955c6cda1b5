// The output file as one Open finds it: created by that Open, or there before. A file
// created here is removed again when the object goes, unless it is kept.
#pragma once

#include <sys/types.h>

#include <string>

class CCreatedFile {
public:
    // Creates the local file that `url` names when nothing of that name exists yet,
    // in one step, so that no other file is ever taken for ours. URLs of other
    // protocols, and names that cannot be created here, are left to the media library.
    explicit CCreatedFile(const std::string& url);
    ~CCreatedFile() { Remove(); }
    CCreatedFile(const CCreatedFile&) = delete;
    CCreatedFile& operator=(const CCreatedFile&) = delete;

    // The file stays: it is the open file's now.
    void Keep() { created_ = false; }
    // Removes the file when the constructor created it and the name still leads to
    // that file. A file that existed before is left as it is.
    void Remove();

private:
    std::string path_;
    bool created_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};
