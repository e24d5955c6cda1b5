#pragma once

#include <mutex>
#include <vector>

#include "common/LibraryCodec.h"

// The library's own encoders, found by name before libavcodec's.
class CCodecRegistry {
public:
    static CCodecRegistry& Instance();

    // Adds a record; a second record with a name already present is ignored.
    void Register(const LibraryCodec* codec);
    // NULL when no record of ours carries this name.
    const LibraryCodec* FindEncoderByName(const char* name) const;

private:
    CCodecRegistry() = default;
    mutable std::mutex lock_;
    std::vector<const LibraryCodec*> codecs_;
};
