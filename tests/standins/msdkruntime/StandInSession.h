// Sessions of the stand-in Media SDK runtime and the bookkeeping every entry point
// shares: each call is counted (and may be scripted to fail) when it starts and
// logged with its result when it returns.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <mfx/mfxvideo.h>
#include <mfx/mfxenc.h>
#include <mfx/mfxpak.h>
#include <mfx/mfxplugin.h>

#include "MsdkRuntimeControl.h"

#define RUNTIME_EXPORT extern "C" __attribute__((visibility("default")))

// A user plug-in registered on a session. The dispatcher hands over a plug-in record
// on its own stack, so the record is copied; the core interface given to PluginInit
// stays at one address while the plug-in is registered.
struct PluginRegistration {
    mfxPlugin plugin;
    mfxCoreInterface core;
};

class OwnVaDisplay;
class StandInEncoder;
class StandInVpp;

// A device handle given to a session: on the Direct3D platform the session holds a
// reference on the device (and an open device handle of a Direct3D 9 device manager)
// until it is closed; a VA display is only kept.
struct HeldDeviceHandle {
    mfxHDL handle = nullptr;       // as given
    void* reference = nullptr;     // the IUnknown the session holds a reference on
    void* deviceHandle = nullptr;  // the open handle of a device manager, or null
};

struct StandInSession {
    StandInSession();
    ~StandInSession();
    StandInSession(const StandInSession&) = delete;
    StandInSession& operator=(const StandInSession&) = delete;

    int serial = 0;
    mfxIMPL requested = 0;       // as asked for by MFXInitEx
    mfxIMPL implementation = 0;  // as reported by MFXQueryIMPL
    mfxVersion version{};        // as reported by MFXQueryVersion
    MsrtRuntime runtime = MSRT_RUNTIME_LIBMFXHW64;  // whose answers: the runtime of `version`
    MsrtPlatform platform = MSRT_PLATFORM_VAAPI;  // as the control said when the session opened
    void* vaDisplay = nullptr;   // the VADisplay given by SetHandle, or the session's own
                                 // (VA-API platform)
    std::unique_ptr<OwnVaDisplay> ownDisplay;  // the display a libmfx-gen session opened itself
    mfxStatus failure = MFX_ERR_NONE;  // a frame failed: every later frame call answers this
    StandInSession* parent = nullptr;
    std::set<StandInSession*> children;
    std::map<mfxU32, std::unique_ptr<PluginRegistration>> plugins;
    std::map<mfxHandleType, HeldDeviceHandle> handles;
    mfxFrameAllocator* allocator = nullptr;  // the table given by SetFrameAllocator, not owned
    std::unique_ptr<StandInEncoder> encoder;  // made on the first ENCODE call
    std::unique_ptr<StandInVpp> vpp;          // made on the first VPP call
};

namespace standin {

// The session behind a handle, or nullptr when the handle names none.
StandInSession* FindSession(mfxSession handle);
// Takes ownership of a new session and returns its handle.
mfxSession AddSession(std::unique_ptr<StandInSession> session);
// Releases a session: its encoder is closed, its plug-ins closed, its device handles
// and sync points released, joined sessions let go.
void RemoveSession(StandInSession* session);
// Every session open now.
std::vector<StandInSession*> Sessions();
// The session's encoder, made when first asked for.
StandInEncoder& EncoderOf(StandInSession& session);
// Lets the device handles of a session go, and terminates its own display.
void ReleaseHandles(StandInSession& session);
// A libmfx-gen session on the VA-API platform that has no display opens its own, on its
// adapter's render node, when the encoder first needs one; kept only when the node is an
// Intel device the runtime knows. True when the session has a display now.
bool EnsureDisplay(StandInSession& session);

// One call of an entry point.
class Entry {
public:
    Entry(MsrtCall call, StandInSession* session, int64_t argument = 0)
        : call_(call), session_(session != nullptr ? session->serial : 0), argument_(argument) {
        scripted_ = msrt_enter(call, &scriptedStatus_, &warning_);
    }
    // True (with the status to return) when a test scripted this call to fail.
    bool Scripted() const { return scripted_; }
    mfxStatus ScriptedStatus() const { return scriptedStatus_; }
    void SetSession(const StandInSession* session) { session_ = session != nullptr ? session->serial : 0; }
    // Logs the call with its result and returns the result; a warning scripted for this
    // call takes the place of 0.
    mfxStatus Return(mfxStatus status) const {
        if (status == MFX_ERR_NONE && !scripted_) status = warning_;
        msrt_log(call_, session_, argument_, status);
        return status;
    }

private:
    MsrtCall call_;
    int session_;
    int64_t argument_;
    bool scripted_ = false;
    mfxStatus scriptedStatus_ = MFX_ERR_NONE;
    mfxStatus warning_ = MFX_ERR_NONE;
};

}  // namespace standin

// Starts an entry point: a scripted failure returns at once.
#define STANDIN_ENTER(entry)                                      \
    do {                                                          \
        if ((entry).Scripted()) return (entry).Return((entry).ScriptedStatus()); \
    } while (0)
