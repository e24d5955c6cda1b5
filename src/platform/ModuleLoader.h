// Loading shared modules at run time (the platform's dlopen/dlsym).
#pragma once

namespace platform {

typedef void* ModuleHandle;

// Loads a module by file name through the system's library search, or from the
// directory set with SetModuleDirectory. NULL when it cannot be loaded.
ModuleHandle LoadModule(const char* name);
// The address of an exported symbol, or NULL when the module lacks it.
void* ModuleSymbol(ModuleHandle module, const char* name);
// Drops one reference of the module; NULL is ignored.
void FreeModule(ModuleHandle module);

// Makes LoadModule look for modules in `directory` only (tests put their stand-in
// drivers there). NULL or an empty text restores the system's search.
void SetModuleDirectory(const char* directory);

}  // namespace platform
