// Parameters of the Direct3D 11 frame allocator.
#pragma once

#include "msdk/common/mfxAllocatorParams.h"
#include <mfx/mfxdefs.h>

#include "platform/D3D11.h"

struct D3D11AllocatorParams : mfxAllocatorParams {
    ID3D11Device* pD3D11Device = nullptr;  // not reference-counted by the record
    mfxU8 bSingleTexture = 0;              // one texture array per request instead of one texture per frame
    mfxU32 textureMiscFlags = 0;           // added to the misc flags of every video texture
};
