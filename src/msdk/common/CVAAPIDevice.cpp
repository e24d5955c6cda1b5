/*
 * Finds an Intel GPU's DRM render node through sysfs, opens it and runs a VA display on it. Init
 * works in a fixed order: pick the node, open its descriptor, get the display, set the callbacks,
 * initialise. A step that fails appends an error line and leaves the object closed. Close undoes
 * the work in reverse and can be repeated, which Init, its failure paths and the destructor rely
 * on. GetHandle lends out the display, which stays owned here and ends with Close.
 */
#include "msdk/common/CVAAPIDevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <va/va.h>
#include <va/va_drm.h>

#include "msdk/common/MsdkStatus.h"

namespace {

constexpr const char* kInit = "CVAAPIDevice::Init";
// The render nodes DRM hands out: renderD128 .. renderD191.
constexpr int kFirstRenderNode = 128;
constexpr int kRenderNodes = 64;
constexpr unsigned long kIntelVendor = 0x8086;

// The PCI vendor of a render node's device, 0 when it cannot be read.
unsigned long NodeVendor(int node) {
    // The attribute is text such as "0x8086"; strtoul in base 16 accepts the prefix and stops at
    // the line end. A missing node gives 0, which never equals the Intel id, so gaps in the
    // numbering are passed over.
    const std::string path = "/sys/class/drm/renderD" + std::to_string(node) + "/device/vendor";
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return 0;
    char text[32] = {};
    const bool read = std::fgets(text, sizeof(text), file) != nullptr;
    std::fclose(file);
    return read ? std::strtoul(text, nullptr, 16) : 0;
}

// libva's error messages on this device's display go into the error text, where the
// report of a failed Open finds them; its info messages go nowhere, so that the host's
// standard error stays quiet.
void OnVaError(void*, const char* message) {
    // A string_view must not be built from a null pointer, hence the empty text.
    std::string_view text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    MSDK_APPEND_ERROR_LINE(MFX_ERR_DEVICE_FAILED, "libva", text);
}

}  // namespace

CVAAPIDevice::~CVAAPIDevice() { Close(); }

std::string CVAAPIDevice::FindRenderNode(mfxU32 nAdapterNum) {
    mfxU32 intelNodes = 0;
    for (int node = kFirstRenderNode; node < kFirstRenderNode + kRenderNodes; ++node) {
        if (NodeVendor(node) != kIntelVendor) continue;
        // Only Intel nodes advance the counter. With Intel at 128 and 130 and another vendor at
        // 129, adapter 1 gives /dev/dri/renderD130.
        if (intelNodes++ == nAdapterNum) return "/dev/dri/renderD" + std::to_string(node);
    }
    return std::string();
}

mfxStatus CVAAPIDevice::Init(HWND, mfxU16 nViews, mfxU32 nAdapterNum) {
    if (nViews > 2) return MFX_ERR_UNSUPPORTED;
    // The view check comes first, so a refused call leaves a running device untouched.
    Close();

    const std::string node = FindRenderNode(nAdapterNum);
    if (node.empty()) {
        MSDK_APPEND_ERROR_LINE(MFX_ERR_DEVICE_FAILED, kInit,
                               "no Intel render node for adapter " + std::to_string(nAdapterNum) +
                                   " in /dev/dri/renderD128 to renderD191");
        return MFX_ERR_DEVICE_FAILED;
    }
    m_Fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (m_Fd < 0) {
        MSDK_APPEND_ERROR_LINE(MFX_ERR_DEVICE_FAILED, kInit, "open(" + node + ") failed");
        return MFX_ERR_DEVICE_FAILED;
    }
    m_NodePath = node;

    m_Display = vaGetDisplayDRM(m_Fd);
    if (m_Display == nullptr) {
        MSDK_APPEND_ERROR_LINE(MFX_ERR_DEVICE_FAILED, kInit, "vaGetDisplayDRM(" + node + ") failed");
        Close();
        return MFX_ERR_DEVICE_FAILED;
    }
    // Both callbacks are set before vaInitialize so that its messages are already routed.
    vaSetInfoCallback(m_Display, nullptr, nullptr);
    vaSetErrorCallback(m_Display, OnVaError, nullptr);
    int major = 0;
    int minor = 0;
    const VAStatus va = vaInitialize(m_Display, &major, &minor);
    if (va != VA_STATUS_SUCCESS) {
        MSDK_APPEND_ERROR_LINE(MFX_ERR_DEVICE_FAILED, kInit,
                               "vaInitialize failed (" + std::string(vaErrorStr(va)) + ", " + node + ")");
        Close();
        return MFX_ERR_DEVICE_FAILED;
    }
    return MFX_ERR_NONE;
}

mfxStatus CVAAPIDevice::Reset() { return MFX_ERR_NONE; }

mfxStatus CVAAPIDevice::GetHandle(HWDevHandleType type, mfxHDL* pHdl) {
    if (type == MFX_HANDLE_VA_DISPLAY && pHdl != nullptr && m_Display != nullptr) {
        *pHdl = m_Display;
        return MFX_ERR_NONE;
    }
    return MFX_ERR_UNSUPPORTED;
}

mfxStatus CVAAPIDevice::SetHandle(HWDevHandleType, mfxHDL) { return MFX_ERR_UNSUPPORTED; }

mfxStatus CVAAPIDevice::RenderFrame(mfxFrameSurface1*, mfxFrameAllocator*) { return MFX_ERR_NONE; }

void CVAAPIDevice::Close() {
    // vaTerminate also for a display that failed to initialise: it frees the display.
    if (m_Display != nullptr) vaTerminate(m_Display);
    m_Display = nullptr;
    // The descriptor is closed after the display, which works through it until vaTerminate.
    if (m_Fd >= 0) close(m_Fd);
    m_Fd = -1;
    m_NodePath.clear();
}
