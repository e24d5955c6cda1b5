/*
 * Wraps dlopen, dlsym and dlclose, with one process-wide directory prefix that SetModuleDirectory
 * replaces and LoadModule reads under the same mutex.
 */
#include "platform/ModuleLoader.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace platform {

namespace {

std::mutex g_directoryLock;
std::string g_directory;

}  // namespace

ModuleHandle LoadModule(const char* name) {
    if (name == nullptr || *name == '\0') return nullptr;
    std::string path;
    {
        // The path is built under the lock, but dlopen, which may run the module's constructors,
        // is called after its release.
        std::lock_guard<std::mutex> lock(g_directoryLock);
        if (!g_directory.empty()) path = g_directory + "/" + name;
    }
    // Symbols of the module stay out of the global scope: nothing else binds to them.
    return dlopen(path.empty() ? name : path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* ModuleSymbol(ModuleHandle module, const char* name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return dlsym(module, name);
}

void FreeModule(ModuleHandle module) {
    if (module) dlclose(module);
}

void SetModuleDirectory(const char* directory) {
    std::lock_guard<std::mutex> lock(g_directoryLock);
    // Null becomes an empty text here, since assigning a null pointer to std::string is undefined.
    g_directory = directory ? directory : "";
}

}  // namespace platform
