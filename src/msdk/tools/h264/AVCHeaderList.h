// Header records of one kind, indexed by their id.
//
// Stored records are shared: a slice that refers to a parameter set holds it through
// GetSharedHeader, so a new set arriving under the same id replaces the list's entry
// without pulling the record from under the slice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ProtectedLibrary {

template <class T>
class AVCHeaderList {
public:
    AVCHeaderList() = default;
    AVCHeaderList(const AVCHeaderList&) = delete;
    AVCHeaderList& operator=(const AVCHeaderList&) = delete;
    ~AVCHeaderList() { Clear(); }

    // Stores a copy of `header` under its id (entries up to the id are added empty),
    // replacing the record held there. Returns the stored copy. A negative id stores
    // nothing.
    T* AddHeader(const T& header) {
        const int32_t id = header.GetID();
        if (id < 0) return nullptr;
        const size_t index = static_cast<size_t>(id);
        if (index >= m_headers.size()) m_headers.resize(index + 1);
        m_headers[index] = std::make_shared<T>(header);
        return m_headers[index].get();
    }

    T* GetHeader(int32_t id) const { return GetSharedHeader(id).get(); }

    std::shared_ptr<T> GetSharedHeader(int32_t id) const {
        if (id < 0 || static_cast<size_t>(id) >= m_headers.size()) return nullptr;
        return m_headers[static_cast<size_t>(id)];
    }

    T* GetCurrentHeader() const { return GetHeader(m_currentID); }
    std::shared_ptr<T> GetSharedCurrentHeader() const { return GetSharedHeader(m_currentID); }

    void SetCurrentID(int32_t id) { m_currentID = id; }
    int32_t GetCurrentID() const { return m_currentID; }

    void RemoveHeader(int32_t id) {
        if (id < 0 || static_cast<size_t>(id) >= m_headers.size()) return;
        m_headers[static_cast<size_t>(id)].reset();
    }

    // Empties every entry; the list keeps its length.
    void Clear() {
        for (auto& header : m_headers) header.reset();
    }

    size_t Size() const { return m_headers.size(); }

private:
    std::vector<std::shared_ptr<T>> m_headers;
    int32_t m_currentID = -1;
};

}  // namespace ProtectedLibrary
