// What the process writes on its standard error (descriptor 2, whoever writes it: the
// library, libva, a runtime) while the object lives; Text() ends the capture.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace testsupport {

class StandardErrorCapture {
public:
    StandardErrorCapture() : file_(std::tmpfile()) {
        std::fflush(stderr);
        saved_ = dup(2);
        if (file_ != nullptr) dup2(fileno(file_), 2);
    }
    ~StandardErrorCapture() {
        Restore();
        if (file_ != nullptr) std::fclose(file_);
    }
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    std::string Text() {
        Restore();
        std::string text;
        if (file_ == nullptr) return "(no capture file)";
        std::rewind(file_);
        for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) text += static_cast<char>(c);
        return text;
    }

private:
    void Restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    std::FILE* file_;
    int saved_ = -1;
};

}  // namespace testsupport
