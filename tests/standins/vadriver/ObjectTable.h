// The driver's objects of one kind by id. Ids of each kind come from their own range
// (`base` + 1, + 2, ...), so that an id of one kind is never taken for another.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

template <typename Object>
class ObjectTable {
public:
    explicit ObjectTable(uint32_t base) : base_(base) {}

    uint32_t Add(std::unique_ptr<Object> object) {
        const uint32_t id = base_ + ++serial_;
        objects_.emplace(id, std::move(object));
        return id;
    }
    Object* Find(uint32_t id) const {
        const auto found = objects_.find(id);
        return found != objects_.end() ? found->second.get() : nullptr;
    }
    bool Remove(uint32_t id) { return objects_.erase(id) > 0; }
    // Frees everything; answers how many there were.
    int Clear() {
        const int count = static_cast<int>(objects_.size());
        objects_.clear();
        return count;
    }
    template <typename Visit>
    void ForEach(Visit visit) const {
        for (const auto& [id, object] : objects_) visit(id, *object);
    }

private:
    uint32_t base_;
    uint32_t serial_ = 0;
    std::map<uint32_t, std::unique_ptr<Object>> objects_;
};
