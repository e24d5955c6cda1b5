/*
 * Ties a plug-in's stay in a Media SDK session to the lifetime of an object. Both constructors
 * pass the status of their load call to one common step, which stores the session on success only.
 * That stored session is the single success flag: the factory functions test it to discard a
 * failed loader, and the destructor uses it to decide whether there is anything to unload. The
 * session must stay open until the loader is deleted, because unloading goes through it.
 */
#include "msdk/qsv/PluginLoader.h"

#include <cstdint>
#include <iomanip>
#include <new>
#include <sstream>
#include <string>

#include "msdk/qsv/KnownPluginUids.h"
#include "msdk/qsv/TraceLevel.h"

namespace {

// The dispatcher marks its plug-in loading calls deprecated; they are the ones this
// Media SDK generation offers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
mfxStatus LoadByUid(mfxSession session, const mfxPluginUID& uid, mfxU32 version) {
    return MFXVideoUSER_Load(session, &uid, version);
}
mfxStatus LoadByPath(mfxSession session, const mfxPluginUID& uid, mfxU32 version, const mfxChar* path, mfxU32 length) {
    return MFXVideoUSER_LoadByPath(session, &uid, version, path, length);
}
mfxStatus UnLoad(mfxSession session, const mfxPluginUID& uid) { return MFXVideoUSER_UnLoad(session, &uid); }
#pragma GCC diagnostic pop

}  // namespace

// The byte is widened to unsigned because a stream would otherwise print it as a character. The
// width is set again for each byte since it applies to one output only, while the base and the
// fill character persist: bytes 0x6f and 0x0a give "0x6f, 0x0a".
std::wstring PluginLoader::UidText(const mfxPluginUID& uid) {
    std::wostringstream text;
    text << std::hex << std::setfill(L'0');
    for (size_t i = 0; i < sizeof(uid.Data); ++i) {
        if (i > 0) text << L", ";
        text << L"0x" << std::setw(2) << static_cast<unsigned>(uid.Data[i]);
    }
    return text.str();
}

// The session starts as null and is set by Loaded() alone, so a failed load leaves an object that
// owns nothing. The constructor does not throw for it; callers have to ask IsOk().
PluginLoader::PluginLoader(mfxU32 type, mfxSession session, const mfxPluginUID& uid, mfxU32 version)
    : m_type(type), m_session(nullptr), m_uid(uid) {
    Loaded(LoadByUid(session, m_uid, version), session, false);
}

PluginLoader::PluginLoader(mfxU32 type, mfxSession session, const mfxPluginUID& uid, mfxU32 version,
                           const mfxChar* path, mfxU32 pathLength)
    : m_type(type), m_session(nullptr), m_uid(uid) {
    Loaded(LoadByPath(session, m_uid, version, path, pathLength), session, true);
}

// Shared end of both constructors. A load by path is reported without UID and name, a failure with
// both in either case.
void PluginLoader::Loaded(mfxStatus status, mfxSession session, bool byPath) {
    if (status == MFX_ERR_NONE) {
        m_session = session;
        std::wstring message = L"Plugin was loaded from GUID";
        if (!byPath) message += L": { " + UidText(m_uid) + L" } (" + PluginNameFromGuid(m_uid) + L")";
        MSDK_TRACE(MSDK_TRACE_LEVEL_INFO, message);
        return;
    }
    MSDK_TRACE(MSDK_TRACE_LEVEL_ERROR, L"Failed to load plugin from GUID, sts=" + std::to_wstring(status) + L": { " +
                                           UidText(m_uid) + L" } (" + PluginNameFromGuid(m_uid) + L")");
}

PluginLoader::~PluginLoader() {
    // Nothing was loaded, so nothing may be unloaded; this is the way a rejected loader from
    // LoadPlugin() ends.
    if (m_session == nullptr) return;
    const mfxStatus status = UnLoad(m_session, m_uid);
    if (status != MFX_ERR_NONE) {
        MSDK_TRACE(MSDK_TRACE_LEVEL_ERROR, L"Failed to unload plugin from GUID, sts=" + std::to_wstring(status));
        return;
    }
    std::wostringstream message;
    // The handle is padded to the full pointer width, 16 digits on a 64-bit build. The stream
    // returns to decimal before the status, which would otherwise come out in hexadecimal.
    message << L"MFXBaseUSER_UnLoad(session=0x" << std::hex << std::uppercase << std::setfill(L'0')
            << std::setw(2 * sizeof(void*)) << reinterpret_cast<uintptr_t>(m_session) << L"), sts=" << std::dec
            << status;
    MSDK_TRACE(MSDK_TRACE_LEVEL_INFO, message.str());
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// MFXPlugin declares these calls pure virtual, so they need bodies before a loader can be created
// at all.
mfxStatus PluginLoader::PluginInit(mfxCoreInterface*) { return MFX_ERR_NULL_PTR; }
mfxStatus PluginLoader::PluginClose() { return MFX_ERR_NULL_PTR; }
mfxStatus PluginLoader::GetPluginParam(mfxPluginParam*) { return MFX_ERR_NULL_PTR; }
mfxStatus PluginLoader::Execute(mfxThreadTask, mfxU32, mfxU32) { return MFX_ERR_NULL_PTR; }
mfxStatus PluginLoader::FreeResources(mfxThreadTask, mfxStatus) { return MFX_ERR_NULL_PTR; }
void PluginLoader::Release() {}
mfxStatus PluginLoader::Close() { return MFX_ERR_NULL_PTR; }
mfxStatus PluginLoader::SetAuxParams(void*, int) { return MFX_ERR_NULL_PTR; }
#pragma GCC diagnostic pop

// The caller owns the result and unloads the plug-in by deleting it. A failed allocation also
// gives nullptr, but without a trace line, as no constructor ran.
MFXPlugin* LoadPlugin(mfxU32 type, mfxSession session, const mfxPluginUID& uid, mfxU32 version) {
    auto* loader = new (std::nothrow) PluginLoader(type, session, uid, version);
    if (loader != nullptr && !loader->IsOk()) {
        delete loader;
        return nullptr;
    }
    return loader;
}

MFXPlugin* LoadPlugin(mfxU32 type, mfxSession session, const mfxPluginUID& uid, mfxU32 version, const mfxChar* path,
                      mfxU32 pathLength) {
    auto* loader = new (std::nothrow) PluginLoader(type, session, uid, version, path, pathLength);
    if (loader != nullptr && !loader->IsOk()) {
        delete loader;
        return nullptr;
    }
    return loader;
}
