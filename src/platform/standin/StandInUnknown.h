// Reference counting of the Direct3D stand-in's objects: a count of 1 after
// construction, deletion at 0, and the process-wide live-object count kept by
// D3DStandIn. Derived answers QueryInterface through Find(riid).
#pragma once

#include <atomic>

#include "platform/D3DStandIn.h"

template <class Derived, class... Interfaces>
class StandInUnknown : public Interfaces... {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        void* found = static_cast<Derived*>(this)->Find(riid);
        if (found == nullptr) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *object = found;
        return S_OK;
    }
    ULONG AddRef() override { return ++count_; }
    ULONG Release() override {
        ULONG count = --count_;
        if (count == 0) delete static_cast<Derived*>(this);
        return count;
    }

    StandInUnknown(const StandInUnknown&) = delete;
    StandInUnknown& operator=(const StandInUnknown&) = delete;

protected:
    StandInUnknown() { D3DStandIn::ObjectCreated(); }
    ~StandInUnknown() { D3DStandIn::ObjectDestroyed(); }

private:
    std::atomic<ULONG> count_{1};
};
