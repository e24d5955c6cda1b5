// Status names and the three failure checks of the Media SDK code.
//
// A failed check appends one line to ErrorTextStream,
//   "\n[ERROR], sts=<name>(<code>), <function>, <message>\n",
// and makes the enclosing function return at once. The function name is the
// qualified name of the enclosing function ("CD3D11Device::Init"), passed explicitly.
#pragma once

#include <mfx/mfxdefs.h>

#include <cstdint>
#include <string>
#include <string_view>

// The name of a Media SDK status ("MFX_ERR_NULL_PTR"); "[Unknown status]" for a
// value the library does not list.
std::wstring MfxStatusName(mfxStatus sts);

// Appends one failure line for `sts` to ErrorTextStream. The texts are ASCII;
// narrow ones are widened character by character.
void MSDK_APPEND_ERROR_LINE(mfxStatus sts, std::string_view function, std::string_view message);
void MSDK_APPEND_ERROR_LINE(mfxStatus sts, std::string_view function, std::wstring_view message);

// The number of a display-connector name (exact, case-sensitive); 15 for any other.
int32_t DisplayConnectorFromStr(const wchar_t* name);

// Status check: a negative status (warnings and 0 pass) writes "<callText> failed"
// and is returned.
#define MSDK_RETURN_ON_FAILURE(function, sts, callText)                                   \
    do {                                                                                  \
        const mfxStatus msdkCheckedStatus_ = (sts);                                       \
        if (msdkCheckedStatus_ < MFX_ERR_NONE) {                                          \
            MSDK_APPEND_ERROR_LINE(msdkCheckedStatus_, (function),                        \
                                   std::string(callText) + " failed");                    \
            return msdkCheckedStatus_;                                                    \
        }                                                                                 \
    } while (0)

// Pointer check: a null pointer writes "<exprText> pointer is NULL" with the status
// MFX_ERR_NULL_PTR(-2), whatever `code` is, and returns `code`.
#define MSDK_RETURN_ON_NULL(function, pointer, exprText, code)                             \
    do {                                                                                  \
        if ((pointer) == nullptr) {                                                       \
            MSDK_APPEND_ERROR_LINE(MFX_ERR_NULL_PTR, (function),                          \
                                   std::string(exprText) + " pointer is NULL");           \
            return (code);                                                                \
        }                                                                                 \
    } while (0)

// Value check: when `expr` equals `badValue`, writes "<badValueText>==<exprText> error"
// with `code` and returns `code`.
#define MSDK_RETURN_ON_VALUE(function, badValue, badValueText, expr, exprText, code)       \
    do {                                                                                  \
        if ((expr) == (badValue)) {                                                       \
            const mfxStatus msdkCheckedStatus_ = (code);                                  \
            MSDK_APPEND_ERROR_LINE(msdkCheckedStatus_, (function),                        \
                                   std::string(badValueText) + "==" + (exprText) + " error"); \
            return msdkCheckedStatus_;                                                    \
        }                                                                                 \
    } while (0)
