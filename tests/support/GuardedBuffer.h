// Host memory that ends where its mapping ends: the page after the last byte is
// inaccessible, so any read past the end faults at once.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace testsupport {

class GuardedBuffer {
public:
    // A copy of `bytes` whose last byte is the last accessible byte.
    explicit GuardedBuffer(const std::vector<uint8_t>& bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t pages = (bytes.size() + page - 1) / page;
        size_ = (pages + 1) * page;
        void* mapping = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) return;
        base_ = static_cast<uint8_t*>(mapping);
        if (mprotect(base_ + pages * page, page, PROT_NONE) != 0) return;
        data_ = base_ + pages * page - bytes.size();
        std::memcpy(data_, bytes.data(), bytes.size());
    }
    ~GuardedBuffer() {
        if (base_) munmap(base_, size_);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    // NULL when the mapping could not be made.
    uint8_t* data() const { return data_; }

private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace testsupport
