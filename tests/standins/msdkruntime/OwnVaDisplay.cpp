/*
 * The constructor stops at the first step that fails, and the destructor releases only what the
 * members show was obtained.
 */
#include "OwnVaDisplay.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <va/va_drm.h>

OwnVaDisplay::OwnVaDisplay(int adapter) {
    const std::string node = "/dev/dri/renderD" + std::to_string(128 + adapter);
    fd_ = open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return;
    display_ = vaGetDisplayDRM(fd_);
    if (display_ == nullptr) return;
    int major = 0, minor = 0;
    initialised_ = vaInitialize(display_, &major, &minor) == VA_STATUS_SUCCESS;
}

OwnVaDisplay::~OwnVaDisplay() {
    // vaTerminate also frees a display whose initialisation failed.
    if (display_ != nullptr) vaTerminate(display_);
    // Closed after vaTerminate, as the DRM display uses this descriptor until then and leaves
    // closing it to its opener.
    if (fd_ >= 0) close(fd_);
}
