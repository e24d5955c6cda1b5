// A VA display on the interposer's render node, for the tests: opens /dev/dri/renderD128,
// gets the DRM display and initialises it (which loads the project's driver when the
// environment names it, see VaDriverControl.h); terminates and closes on destruction.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <va/va.h>
#include <va/va_drm.h>

class VaTestDisplay {
public:
    explicit VaTestDisplay(const char* node = "/dev/dri/renderD128") {
        fd_ = open(node, O_RDWR | O_CLOEXEC);
        if (fd_ < 0) {
            error_ = std::string("cannot open ") + node;
            return;
        }
        display_ = vaGetDisplayDRM(fd_);
        if (display_ == nullptr) {
            error_ = "vaGetDisplayDRM refused the node";
            return;
        }
        vaSetInfoCallback(display_, nullptr, nullptr);
        int major = 0, minor = 0;
        const VAStatus status = vaInitialize(display_, &major, &minor);
        if (status != VA_STATUS_SUCCESS) error_ = std::string("vaInitialize: ") + vaErrorStr(status);
    }
    ~VaTestDisplay() { Terminate(); }
    VaTestDisplay(const VaTestDisplay&) = delete;
    VaTestDisplay& operator=(const VaTestDisplay&) = delete;

    // Empty when the display is ready.
    const std::string& Error() const { return error_; }
    VADisplay Display() const { return display_; }
    int Descriptor() const { return fd_; }

    // vaTerminate also frees a display whose initialisation failed.
    void Terminate() {
        if (display_ != nullptr) vaTerminate(display_);
        display_ = nullptr;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    VADisplay display_ = nullptr;
    std::string error_;
};
