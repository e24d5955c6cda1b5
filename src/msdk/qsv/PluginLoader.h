// One encoder plug-in loaded into a session, by UID or from a file, for as long as the
// object lives: deleting it unloads the plug-in. Loading, failing and unloading are
// reported as trace lines into ErrorTextStream. The object only stands for the loaded
// plug-in; the runtime never calls it as a plug-in.
#pragma once

#include <cstddef>
#include <string>

#include <mfx/mfxvideo.h>
#include <mfx/mfxplugin++.h>

// The plug-in interface of this Media SDK generation is marked deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

class PluginLoader : public MFXPlugin {
public:
    // Loads by UID with MFXVideoUSER_Load.
    PluginLoader(mfxU32 type, mfxSession session, const mfxPluginUID& uid, mfxU32 version);
    // Loads the plug-in file `path` (narrow text of `pathLength` bytes) with
    // MFXVideoUSER_LoadByPath.
    PluginLoader(mfxU32 type, mfxSession session, const mfxPluginUID& uid, mfxU32 version, const mfxChar* path,
                 mfxU32 pathLength);
    ~PluginLoader() override;
    PluginLoader(const PluginLoader&) = delete;
    PluginLoader& operator=(const PluginLoader&) = delete;

    // The plug-in interface: nothing is done, every call answers MFX_ERR_NULL_PTR.
    mfxStatus PluginInit(mfxCoreInterface* core) override;
    mfxStatus PluginClose() override;
    mfxStatus GetPluginParam(mfxPluginParam* par) override;
    mfxStatus Execute(mfxThreadTask task, mfxU32 uid_p, mfxU32 uid_a) override;
    mfxStatus FreeResources(mfxThreadTask task, mfxStatus sts) override;
    void Release() override;
    mfxStatus Close() override;
    mfxStatus SetAuxParams(void* auxParam, int auxParamSize) override;

    // True when the plug-in was loaded.
    bool IsOk() const { return m_session != nullptr; }

    // "0x6f, 0xad, ..., 0x47": the UID's bytes in storage order.
    static std::wstring UidText(const mfxPluginUID& uid);

private:
    void Loaded(mfxStatus status, mfxSession session, bool byPath);

    mfxU32 m_type;            // always a video encoder (2) in the library
    mfxSession m_session;     // where the plug-in was loaded; null when loading failed
    mfxPluginUID m_uid;
};

#pragma GCC diagnostic pop

// A new loader whose plug-in is loaded, or nullptr (after its trace line) when the
// plug-in could not be loaded.
MFXPlugin* LoadPlugin(mfxU32 type, mfxSession session, const mfxPluginUID& uid, mfxU32 version);
MFXPlugin* LoadPlugin(mfxU32 type, mfxSession session, const mfxPluginUID& uid, mfxU32 version, const mfxChar* path,
                      mfxU32 pathLength);
