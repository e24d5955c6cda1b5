// The Media SDK's VPP wrapper under the name the stand-alone tools use; it adds
// nothing.
#pragma once

#include <mfx/mfxvideo++.h>

class MFXVideoVPPEx : public MFXVideoVPP {
public:
    explicit MFXVideoVPPEx(mfxSession session) : MFXVideoVPP(session) {}
};
