// Scripts for processes that cannot call the control functions (executables run by
// CTest as a shell would run them), read from the environment when the control library
// is loaded:
//   VAD_FAIL=<call>:<first>:<count>:<status>[,...]   each item as vad_fail, the call by
//                                                    its name ("vaCreateSurfaces2:1:0:2")
//   VAD_NO_ENCODE=1                                  vad_set_encode_entrypoint(0)
//   VAD_EMPTY_CODED=<first>:<count>                  vad_set_empty_coded
// Unknown names and malformed items are ignored.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "VaDriverControl.h"

namespace {

void ApplyFailure(const std::string& item) {
    char name[64] = {};
    int first = 0, count = 0, status = 0;
    if (std::sscanf(item.c_str(), "%63[^:]:%d:%d:%d", name, &first, &count, &status) != 4) return;
    for (int call = 0; call < VAD_CALL_COUNT; ++call)
        if (std::strcmp(vad_call_name(static_cast<VadCall>(call)), name) == 0)
            vad_fail(static_cast<VadCall>(call), first, count, static_cast<VAStatus>(status));
}

struct EnvironmentScript {
    EnvironmentScript() {
        const char* noEncode = std::getenv("VAD_NO_ENCODE");
        if (noEncode != nullptr && std::strcmp(noEncode, "1") == 0) vad_set_encode_entrypoint(0);
        const char* empty = std::getenv("VAD_EMPTY_CODED");
        int first = 0, count = 0;
        if (empty != nullptr && std::sscanf(empty, "%d:%d", &first, &count) == 2) vad_set_empty_coded(first, count);
        const char* failures = std::getenv("VAD_FAIL");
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
