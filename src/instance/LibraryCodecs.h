#pragma once

// Adds the library's own codec records to CCodecRegistry (run by the instance's constructor).
void RegisterLibraryCodecs();
