// Holds one reference to a COM-style object and releases it when it goes.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/WinTypes.h"

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a reference of its own to `object`.
    explicit ComPtr(T* object) : p(object) {
        if (p) p->AddRef();
    }
    ComPtr(const ComPtr& other) : p(other.p) {
        if (p) p->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : p(other.p) { other.p = nullptr; }
    ~ComPtr() { Release(); }

    ComPtr& operator=(const ComPtr& other) {
        if (other.p) other.p->AddRef();
        Release();
        p = other.p;
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != std::addressof(other)) {
            Release();
            p = other.p;
            other.p = nullptr;
        }
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) {
        Release();
        return *this;
    }

    T* operator->() const { return p; }
    operator T*() const { return p; }

    // Out-parameter use: drops what is held and gives the address to fill.
    T** operator&() {
        Release();
        return &p;
    }
    void** AsOut() {
        Release();
        return reinterpret_cast<void**>(&p);
    }

    void Release() {
        T* held = p;
        p = nullptr;
        if (held) held->Release();
    }
    // Keeps `object` without adding a reference.
    void Attach(T* object) {
        Release();
        p = object;
    }
    T* Detach() {
        T* held = p;
        p = nullptr;
        return held;
    }

    T* p = nullptr;
};
