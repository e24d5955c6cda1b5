/*
 * Answers window and screen size queries from what D3DStandIn reports; an index other than the two
 * handled gives 0.
 */
#include "platform/WinUser.h"

#include "platform/D3DStandIn.h"

BOOL GetClientRect(HWND window, RECT* rect) {
    if (rect == nullptr) return FALSE;
    return D3DStandIn::WindowClientRect(window, rect) ? TRUE : FALSE;
}

int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN: return D3DStandIn::ScreenWidth();
    case SM_CYSCREEN: return D3DStandIn::ScreenHeight();
    default: return 0;
    }
}
