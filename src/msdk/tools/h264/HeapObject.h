// Polymorphic base of the H.264 header records: a virtual destructor and a reset.
#pragma once

#include "msdk/tools/h264/RefCounter.h"

namespace ProtectedLibrary {

class HeapObject : public RefCounter {
public:
    HeapObject() = default;
    HeapObject(const HeapObject&) = default;
    HeapObject& operator=(const HeapObject&) = default;
    virtual ~HeapObject() = default;

    // Returns the record to its state after construction; nothing in HeapObject itself.
    virtual void Reset() {}
};

}  // namespace ProtectedLibrary
