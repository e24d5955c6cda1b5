/*
 * Holds codec records in registration order behind one mutex and searches them linearly by exact,
 * case-sensitive name.
 */
#include "instance/CCodecRegistry.h"

#include <cstring>

CCodecRegistry& CCodecRegistry::Instance() {
    static CCodecRegistry registry;
    return registry;
}

void CCodecRegistry::Register(const LibraryCodec* codec) {
    if (codec == nullptr || codec->name == nullptr) return;
    std::lock_guard<std::mutex> lock(lock_);
    for (const LibraryCodec* c : codecs_)
        if (std::strcmp(c->name, codec->name) == 0) return;
    // Only the pointer is kept, so the record and its name must stay valid as long as lookups can
    // happen.
    codecs_.push_back(codec);
}

const LibraryCodec* CCodecRegistry::FindEncoderByName(const char* name) const {
    if (name == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(lock_);
    for (const LibraryCodec* c : codecs_)
        if (std::strcmp(c->name, name) == 0) return c;
    return nullptr;
}
