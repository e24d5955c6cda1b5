/*
 * Keeps encoder slots or time stamps in a first-in, first-out ring that grows on demand. No index
 * of the oldest entry is stored: it is worked out from next and count, which relies on capacity
 * being a power of two. The typed wrappers share one union entry, so a given queue must be filled
 * and read through the same pair.
 */
#include "encoders/nvenc/NvencQueue.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

int NvencQueueEnqueue(NvencQueue* queue, NvencQueueEntry entry) {
    if (queue->capacity == 0) {
        queue->entries = static_cast<NvencQueueEntry*>(av_malloc(4 * sizeof(NvencQueueEntry)));
        if (queue->entries == nullptr) return AVERROR(ENOMEM);
        queue->capacity = 4;
        queue->next = 0;
        queue->count = 0;
    } else if (queue->count == queue->capacity) {
        // The new block is filled before the old one is freed, so a failed allocation leaves the
        // queue usable.
        uint32_t capacity = queue->capacity * 2;
        auto* grown = static_cast<NvencQueueEntry*>(av_malloc_array(capacity, sizeof(NvencQueueEntry)));
        if (grown == nullptr) return AVERROR(ENOMEM);
        // Copying starts at the oldest entry to unwrap the ring: with capacity 4, count 4 and next
        // 2, slots 2, 3, 0, 1 move to 0 to 3 and next becomes 4.
        uint32_t oldest = (queue->next - queue->count) & (queue->capacity - 1);
        for (uint32_t i = 0; i < queue->count; ++i)
            grown[i] = queue->entries[(oldest + i) & (queue->capacity - 1)];
        av_free(queue->entries);
        queue->entries = grown;
        queue->next = queue->count;
        queue->capacity = capacity;
    }
    queue->entries[queue->next] = entry;
    queue->next = (queue->next + 1) & (queue->capacity - 1);
    queue->count++;
    return 0;
}

bool NvencQueueDequeue(NvencQueue* queue, NvencQueueEntry* entry) {
    if (queue->count == 0) return false;
    // Unsigned wraparound plus the mask gives the right slot: next 1, count 3, capacity 4 yields
    // index 2.
    uint32_t index = (queue->next - queue->count) & (queue->capacity - 1);
    queue->count--;
    if (entry) *entry = queue->entries[index];
    return true;
}

bool NvencQueueDropNewest(NvencQueue* queue) {
    if (queue->count == 0) return false;
    queue->next = (queue->next - 1) & (queue->capacity - 1);
    queue->count--;
    return true;
}

void NvencQueueFree(NvencQueue* queue) {
    av_freep(&queue->entries);
    queue->next = queue->count = queue->capacity = 0;
}

int NvencQueueEnqueueSurface(NvencQueue* queue, NvencOutputSlot* slot) {
    NvencQueueEntry entry;
    entry.slot = slot;
    return NvencQueueEnqueue(queue, entry);
}

NvencOutputSlot* NvencQueueDequeueSurface(NvencQueue* queue) {
    NvencQueueEntry entry;
    return NvencQueueDequeue(queue, &entry) ? entry.slot : nullptr;
}

int NvencQueueEnqueueTimestamp(NvencQueue* queue, int64_t timestamp) {
    NvencQueueEntry entry;
    entry.timestamp = timestamp;
    return NvencQueueEnqueue(queue, entry);
}

int64_t NvencQueueDequeueTimestamp(NvencQueue* queue) {
    NvencQueueEntry entry;
    return NvencQueueDequeue(queue, &entry) ? entry.timestamp : AV_NOPTS_VALUE;
}
