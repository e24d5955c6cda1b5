#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace platform {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, as the system's CLSID text.
std::wstring GuidToString(const GUID& guid);

}  // namespace platform
