// Reference counting shared by the library's counted objects: a plain 32-bit count
// directly after the interface pointer, 1 after construction; no interface
// identifier is recognised. Derived's destructor does the class's clean-up.
#pragma once

#include <cstdint>

#include "platform/WinTypes.h"

template <class Derived, class Interface>
class CUnknownImpl : public Interface {
public:
    HRESULT QueryInterface(REFIID, void** object) override {
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refCount_); }
    ULONG Release() override {
        int32_t count = --refCount_;
        if (count == 0) delete static_cast<Derived*>(this);
        return static_cast<ULONG>(count);
    }

protected:
    CUnknownImpl() = default;
    ~CUnknownImpl() = default;
    int32_t refCount_ = 1;
};
