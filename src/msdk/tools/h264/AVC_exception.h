// The exception of the H.264 header parser: a rejected or cut-off unit. The frame
// splitter catches it around every parsing call.
#pragma once

#include <mfx/mfxdefs.h>

namespace ProtectedLibrary {

class AVC_exception {
public:
    AVC_exception() = default;
    explicit AVC_exception(mfxStatus status) : m_status(status) {}
    AVC_exception(const AVC_exception&) = default;
    AVC_exception& operator=(const AVC_exception&) = default;
    virtual ~AVC_exception() = default;

    mfxStatus GetStatus() const { return m_status; }

private:
    mfxStatus m_status = MFX_ERR_UNDEFINED_BEHAVIOR;
};

}  // namespace ProtectedLibrary
