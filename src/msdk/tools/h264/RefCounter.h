// Base of the H.264 header records: a reference count that the records carry along
// when they are copied. Nothing here changes it; ownership of stored records is
// shared through the header lists instead.
#pragma once

#include <cstdint>

namespace ProtectedLibrary {

class RefCounter {
public:
    RefCounter() = default;
    RefCounter(const RefCounter&) = default;
    RefCounter& operator=(const RefCounter&) = default;

    // Kept for the slot order of the records; does nothing.
    virtual void Reserved() {}

    uint32_t m_refCounter = 0;

protected:
    ~RefCounter() = default;
};

}  // namespace ProtectedLibrary
