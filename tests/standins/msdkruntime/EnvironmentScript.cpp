// Scripts for processes that cannot call the control functions (the stand-alone
// encoder, run by CTest as a shell would run it), read from the environment when the
// control library is loaded:
//   MSRT_ENCODE_MODE=real   encoders work in real mode (msrt_set_encode_mode)
//   MSRT_FAIL=<entry point>:<first>:<count>:<status>[,...]
//                           each item as msrt_fail, the entry point by its name
//                           ("MFXVideoENCODE_EncodeFrameAsync:3:1:-13")
// Unknown names and malformed items are ignored. The library is loaded again with each
// first session, which then starts from the same script.
//
// This file's initialiser runs after MsdkRuntimeControl.cpp's (which resets the
// state): it comes after it in the library's sources.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "MsdkRuntimeControl.h"

namespace {

void ApplyFailure(const std::string& item) {
    char name[64] = {};
    int first = 0, count = 0, status = 0;
    if (std::sscanf(item.c_str(), "%63[^:]:%d:%d:%d", name, &first, &count, &status) != 4) return;
    for (int call = 0; call < MSRT_CALL_COUNT; ++call)
        if (std::strcmp(msrt_call_name(static_cast<MsrtCall>(call)), name) == 0)
            msrt_fail(static_cast<MsrtCall>(call), first, count, static_cast<mfxStatus>(status));
}

struct EnvironmentScript {
    EnvironmentScript() {
        const char* mode = std::getenv("MSRT_ENCODE_MODE");
        if (mode != nullptr && std::strcmp(mode, "real") == 0) msrt_set_encode_mode(MSRT_MODE_REAL);
        const char* failures = std::getenv("MSRT_FAIL");
        if (failures == nullptr) return;
        const std::string text(failures);
        for (size_t at = 0; at <= text.size();) {
            size_t end = text.find(',', at);
            if (end == std::string::npos) end = text.size();
            ApplyFailure(text.substr(at, end - at));
            at = end + 1;
        }
    }
} g_environmentScript;

}  // namespace
