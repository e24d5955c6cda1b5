/*
 * Keeps the set of open sessions and takes a session apart when it ends. A handle is the session's
 * own address, and FindSession accepts one only while that address is in the set, so a closed or
 * unknown handle yields null without being dereferenced. AddSession and RemoveSession keep the set
 * and the session count in step. The lock covers the set, not the fields of a session.
 */
#include "StandInSession.h"

#include <mutex>

#include "OwnVaDisplay.h"
#include "StandInEncoder.h"
#include "StandInVpp.h"

namespace {

std::mutex g_sessionsLock;
std::set<StandInSession*>* g_sessions = nullptr;

__attribute__((constructor)) void ModuleLoaded() {
    g_sessions = new std::set<StandInSession*>;
    msrt_count(&MsrtCounters::runtimeLoaded, 1);
}

__attribute__((destructor)) void ModuleUnloaded() {
    // The dispatcher unloads the runtime only when its last session is closed; any
    // session still here would be a stand-in fault, and goes with the module.
    const std::set<StandInSession*> left = *g_sessions;
    // RemoveSession erases from g_sessions and takes the lock itself, so the loop runs over a copy
    // and holds no lock.
    for (StandInSession* session : left) standin::RemoveSession(session);
    delete g_sessions;
    g_sessions = nullptr;
    msrt_count(&MsrtCounters::runtimeLoaded, -1);
}

void ClosePlugins(StandInSession* session) {
    for (auto& [type, registration] : session->plugins) {
        (void)type;
        if (registration->plugin.PluginClose != nullptr) registration->plugin.PluginClose(registration->plugin.pthis);
        msrt_count(&MsrtCounters::plugins, -1);
    }
    // The records go only after the loop, so each plug-in's core interface still exists during its
    // PluginClose.
    session->plugins.clear();
}

}  // namespace

StandInSession::StandInSession() = default;
StandInSession::~StandInSession() = default;

namespace standin {

std::vector<StandInSession*> Sessions() {
    std::lock_guard<std::mutex> lock(g_sessionsLock);
    return std::vector<StandInSession*>(g_sessions->begin(), g_sessions->end());
}

StandInEncoder& EncoderOf(StandInSession& session) {
    if (!session.encoder) session.encoder = std::make_unique<StandInEncoder>(session);
    return *session.encoder;
}

StandInSession* FindSession(mfxSession handle) {
    if (handle == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(g_sessionsLock);
    auto* session = reinterpret_cast<StandInSession*>(handle);
    return g_sessions->count(session) != 0 ? session : nullptr;
}

mfxSession AddSession(std::unique_ptr<StandInSession> session) {
    StandInSession* raw = session.release();
    {
        std::lock_guard<std::mutex> lock(g_sessionsLock);
        g_sessions->insert(raw);
    }
    msrt_count(&MsrtCounters::sessions, 1);
    return reinterpret_cast<mfxSession>(raw);
}

void RemoveSession(StandInSession* session) {
    // Both directions of a join are undone, so no parent or child keeps a pointer to the deleted
    // session.
    if (session->parent != nullptr) session->parent->children.erase(session);
    for (StandInSession* child : session->children) child->parent = nullptr;
    // A session closed with its encoder still open closes it, letting its surfaces go.
    session->encoder.reset();
    session->vpp.reset();
    // The session is still in the set here, so core calls made from a PluginClose still find it.
    ClosePlugins(session);
    ReleaseHandles(*session);
    msrt_release_sync_points(session->serial);
    {
        std::lock_guard<std::mutex> lock(g_sessionsLock);
        g_sessions->erase(session);
    }
    msrt_count(&MsrtCounters::sessions, -1);
    delete session;
}

}  // namespace standin
