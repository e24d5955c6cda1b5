/*
 * Passes the addresses of the two NVENC codec records to the single registry.
 */
#include "instance/LibraryCodecs.h"

#include "encoders/nvenc/NvencCodecs.h"
#include "instance/CCodecRegistry.h"

void RegisterLibraryCodecs() {
    CCodecRegistry& registry = CCodecRegistry::Instance();
    registry.Register(&NvencH264Codec);
    registry.Register(&NvencHevcCodec);
}
