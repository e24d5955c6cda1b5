#include "instance/LibraryCodecs.h"

#include "instance/CCodecRegistry.h"

void RegisterLibraryCodecs() {
}
