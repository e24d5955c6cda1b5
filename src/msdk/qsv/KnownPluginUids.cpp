/*
 * Chooses the encoder plugin UID for an implementation and codec, and separately turns a UID into
 * display text by scanning a fixed table.
 */
#include "msdk/qsv/KnownPluginUids.h"

#include <iterator>

#include <mfx/mfxvp8.h>

#include "msdk/qsv/ParamUtils.h"

namespace {

struct NamedUid {
    // Held by address, so the UID's bytes are read at lookup, not when the table is built.
    const mfxPluginUID* uid;
    const wchar_t* name;
};

// In the order in which names are looked up.
const NamedUid kNames[] = {
    {&KnownPluginUids::kHevcDecodeSoftware, L"Intel (R) Media SDK plugin for HEVC DECODE"},
    {&KnownPluginUids::kHevcDecodeHardware, L"Intel (R) Media SDK HW plugin for HEVC DECODE"},
    {&KnownPluginUids::kHevcEncodeSoftware, L"Intel (R) Media SDK plugin for HEVC ENCODE"},
    {&KnownPluginUids::kHevcEncodeHardware, L"Intel (R) Media SDK HW plugin for HEVC ENCODE"},
    {&KnownPluginUids::kLookAheadEnc, L"Intel (R) Media SDK plugin for LA ENC"},
    {&KnownPluginUids::kPtirHardware, L"Intel (R) Media SDK PTIR plugin (HW)"},
};

}  // namespace

const mfxPluginUID& GetDefaultEncoderPluginUID(mfxIMPL implementation, mfxU32 /*componentKind*/, mfxU32 codecId) {
    // The macro drops the MFX_IMPL_VIA_* bits, so MFX_IMPL_HARDWARE | MFX_IMPL_VIA_D3D11 compares
    // as MFX_IMPL_HARDWARE; whatever is not plain software, MFX_IMPL_AUTO included, takes the
    // hardware branch.
    if (MFX_IMPL_BASETYPE(implementation) == MFX_IMPL_SOFTWARE) {
        if (codecId == MFX_CODEC_HEVC) return KnownPluginUids::kHevcEncodeSoftware;
    } else {
        if (codecId == MFX_CODEC_VP8) return KnownPluginUids::kVp8EncodeHardware;
        if (codecId == MFX_CODEC_HEVC) return KnownPluginUids::kHevcEncodeHardware;
    }
    // Reached for AVC on either branch, and for VP8 in software.
    return KnownPluginUids::kNone;
}

const wchar_t* PluginNameFromGuid(const mfxPluginUID& uid) {
    // The first match wins, so table order matters if two UIDs are equal.
    for (const NamedUid& entry : kNames)
        if (IsGuidEqual(uid, *entry.uid)) return entry.name;
    // Never null; callers get a static literal they must not free.
    return L"Unknown plugin";
}
