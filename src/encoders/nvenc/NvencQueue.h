// Operations on the NVENC encoder's queues (NvencQueue rings of 8-byte entries).
#pragma once

#include <cstdint>

#include "encoders/nvenc/NvencState.h"

// Appends an entry; 0, or AVERROR(ENOMEM) with the queue unchanged.
int NvencQueueEnqueue(NvencQueue* queue, NvencQueueEntry entry);
// Removes the oldest entry into *entry; false when the queue is empty.
bool NvencQueueDequeue(NvencQueue* queue, NvencQueueEntry* entry);
// Removes the newest entry (taking back the last enqueue); false when empty.
bool NvencQueueDropNewest(NvencQueue* queue);
// Frees the storage; the queue is as before first use.
void NvencQueueFree(NvencQueue* queue);

int NvencQueueEnqueueSurface(NvencQueue* queue, NvencOutputSlot* slot);
// The oldest output slot, NULL when empty.
NvencOutputSlot* NvencQueueDequeueSurface(NvencQueue* queue);
int NvencQueueEnqueueTimestamp(NvencQueue* queue, int64_t timestamp);
// The oldest time stamp, AV_NOPTS_VALUE when empty.
int64_t NvencQueueDequeueTimestamp(NvencQueue* queue);
