// A small encoder plug-in for loading by path: the dispatcher opens this module, calls
// its "CreatePlugin" and registers the plug-in with the runtime, which calls
// PluginInit. Each step leaves a note in the runtime control ("CreatePlugin",
// "GetPluginParam", "PluginInit 2.7" with the version the core reports,
// "PluginClose").
#include <cstdio>
#include <cstring>

#include <mfx/mfxvideo.h>
#include <mfx/mfxplugin.h>

#include "MsdkRuntimeControl.h"

namespace {

mfxPluginUID g_uid;
mfxVideoCodecPlugin g_codec;

mfxStatus PluginInit(mfxHDL, mfxCoreInterface* core) {
    mfxCoreParam par{};
    if (core == nullptr || core->GetCoreParam == nullptr || core->GetCoreParam(core->pthis, &par) != MFX_ERR_NONE) {
        msrt_note("PluginInit without core");
        return MFX_ERR_NULL_PTR;
    }
    char note[64];
    std::snprintf(note, sizeof(note), "PluginInit %u.%u", par.Version.Major, par.Version.Minor);
    msrt_note(note);
    return MFX_ERR_NONE;
}

mfxStatus PluginClose(mfxHDL) {
    msrt_note("PluginClose");
    return MFX_ERR_NONE;
}

mfxStatus GetPluginParam(mfxHDL, mfxPluginParam* par) {
    msrt_note("GetPluginParam");
    if (par == nullptr) return MFX_ERR_NULL_PTR;
    std::memset(par, 0, sizeof(*par));
    par->PluginUID = g_uid;
    par->PluginVersion = 1;
    par->APIVersion.Major = 1;
    par->APIVersion.Minor = 19;
    par->Type = MFX_PLUGINTYPE_VIDEO_ENCODE;
    par->CodecId = MFX_CODEC_HEVC;
    par->ThreadPolicy = MFX_THREADPOLICY_SERIAL;
    par->MaxThreadNum = 1;
    return MFX_ERR_NONE;
}

mfxStatus Submit(mfxHDL, const mfxHDL*, mfxU32, const mfxHDL*, mfxU32, mfxThreadTask*) { return MFX_ERR_UNSUPPORTED; }
mfxStatus Execute(mfxHDL, mfxThreadTask, mfxU32, mfxU32) { return MFX_ERR_UNSUPPORTED; }
mfxStatus FreeResources(mfxHDL, mfxThreadTask, mfxStatus) { return MFX_ERR_UNSUPPORTED; }

}  // namespace

extern "C" __attribute__((visibility("default"))) mfxStatus CreatePlugin(mfxPluginUID uid, mfxPlugin* plugin) {
    msrt_note("CreatePlugin");
    if (plugin == nullptr) return MFX_ERR_NULL_PTR;
    g_uid = uid;
    std::memset(&g_codec, 0, sizeof(g_codec));
    std::memset(plugin, 0, sizeof(*plugin));
    plugin->pthis = &g_codec;
    plugin->PluginInit = PluginInit;
    plugin->PluginClose = PluginClose;
    plugin->GetPluginParam = GetPluginParam;
    plugin->Submit = Submit;
    plugin->Execute = Execute;
    plugin->FreeResources = FreeResources;
    plugin->Video = &g_codec;
    return MFX_ERR_NONE;
}
