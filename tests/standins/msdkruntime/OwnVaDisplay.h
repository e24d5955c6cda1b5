// The VA display a session of the stand-in opens for itself, as oneVPL's runtime
// (libmfx-gen) does when the application gives it none: the render node of the session's
// adapter (/dev/dri/renderD128 for the first, renderD129 for the second, ...), libva's
// DRM display on it, initialised (which loads the driver libva's environment names).
// Terminated and closed on destruction.
#pragma once

#include <va/va.h>

class OwnVaDisplay {
public:
    // Opens the display of adapter `adapter` (0 for the first); Display() is null when any
    // step failed.
    explicit OwnVaDisplay(int adapter);
    ~OwnVaDisplay();
    OwnVaDisplay(const OwnVaDisplay&) = delete;
    OwnVaDisplay& operator=(const OwnVaDisplay&) = delete;

    VADisplay Display() const { return initialised_ ? display_ : nullptr; }

private:
    int fd_ = -1;
    VADisplay display_ = nullptr;
    bool initialised_ = false;
};
