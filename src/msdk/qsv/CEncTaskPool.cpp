#include "msdk/qsv/CEncTaskPool.h"

#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "msdk/common/MsdkStatus.h"
#include "msdk/tools/io/CSmplBitstreamWriter.h"

namespace {

constexpr const char* kInit = "CEncTaskPool::Init";
constexpr const char* kGetFreeTask = "CEncTaskPool::GetFreeTask";
constexpr const char* kSynchronize = "CEncTaskPool::SynchronizeFirstTask";

}  // namespace

CEncTaskPool::CEncTaskPool() : m_nTaskCount(0), m_nTaskBufferStart(0), m_pmfxSession(nullptr) {}

CEncTaskPool::~CEncTaskPool() { CEncTaskPool::Close(); }

mfxStatus CEncTaskPool::Init(MFXVideoSession* pmfxSession, CSmplBitstreamWriter* writer, mfxU32 nPoolSize,
                             mfxU32 nBufferSize, CSmplBitstreamWriter* secondWriter) {
    // The arguments are judged before Close, so a refused call leaves an earlier pool as it was.
    MSDK_RETURN_ON_NULL(kInit, pmfxSession, "pmfxSession", MFX_ERR_NULL_PTR);
    MSDK_RETURN_ON_VALUE(kInit, 0u, "0", nPoolSize, "nPoolSize", MFX_ERR_UNDEFINED_BEHAVIOR);
    MSDK_RETURN_ON_VALUE(kInit, 0u, "0", nBufferSize, "nBufferSize", MFX_ERR_UNDEFINED_BEHAVIOR);
    // With two writers the tasks are used in pairs.
    if (secondWriter != nullptr && nPoolSize % 2 != 0) return MFX_ERR_UNDEFINED_BEHAVIOR;

    // A pool initialised again starts from a closed one.
    Close();
    m_pTasks.reset(new (std::nothrow) sTask[nPoolSize]);
    MSDK_RETURN_ON_NULL(kInit, m_pTasks, "m_pTasks", MFX_ERR_MEMORY_ALLOC);
    m_pmfxSession = pmfxSession;
    // The count is set before the tasks are initialised, so that after a failure below Close still
    // reaches each of them.
    m_nTaskCount = nPoolSize;

    if (secondWriter == nullptr) {
        for (mfxU32 i = 0; i < nPoolSize; ++i)
            MSDK_RETURN_ON_FAILURE(kInit, m_pTasks[i].Init(nBufferSize, writer), "m_pTasks[i].Init");
    } else {
        for (mfxU32 i = 0; i < nPoolSize; i += 2) {
            MSDK_RETURN_ON_FAILURE(kInit, m_pTasks[i].Init(nBufferSize, writer), "m_pTasks[i].Init");
            MSDK_RETURN_ON_FAILURE(kInit, m_pTasks[i + 1].Init(nBufferSize, secondWriter), "m_pTasks[i+1].Init");
        }
    }
    return MFX_ERR_NONE;
}

mfxU32 CEncTaskPool::GetFreeTaskIndex() {
    if (m_pTasks == nullptr) return m_nTaskCount;
    for (mfxU32 i = 0; i < m_nTaskCount; ++i) {
        // With 4 tasks and the start at 2 the order is 2, 3, 0, 1, which keeps submissions in ring
        // order.
        const mfxU32 index = (m_nTaskBufferStart + i) % m_nTaskCount;
        if (m_pTasks[index].encodeSyncPoint == nullptr) return index;
    }
    return m_nTaskCount;
}

mfxStatus CEncTaskPool::RestartFrom(mfxU32 index) {
    if (m_pTasks == nullptr || index >= m_nTaskCount) return MFX_ERR_UNDEFINED_BEHAVIOR;
    for (mfxU32 i = 0; i < m_nTaskCount; ++i)
        if (m_pTasks[i].encodeSyncPoint != nullptr) return MFX_ERR_UNDEFINED_BEHAVIOR;
    m_nTaskBufferStart = index;
    return MFX_ERR_NONE;
}

// Taking a task does not mark it busy: until its sync point is set, a second call returns the same
// one.
mfxStatus CEncTaskPool::GetFreeTask(sTask** ppTask) {
    MSDK_RETURN_ON_NULL(kGetFreeTask, ppTask, "ppTask", MFX_ERR_NULL_PTR);
    MSDK_RETURN_ON_NULL(kGetFreeTask, m_pTasks, "m_pTasks", MFX_ERR_NOT_INITIALIZED);
    const mfxU32 index = GetFreeTaskIndex();
    if (index >= m_nTaskCount) return MFX_ERR_NOT_FOUND;
    *ppTask = &m_pTasks[index];
    return MFX_ERR_NONE;
}

mfxStatus CEncTaskPool::SynchronizeFirstTask(AVCodecContext* codecContext, AVPacket* packet, int* gotPacket) {
    return SynchronizeFirstTaskWithin(kSyncWaitMs, codecContext, packet, gotPacket);
}

mfxStatus CEncTaskPool::SynchronizeFirstTaskWithin(mfxU32 waitMs, AVCodecContext* /*codecContext*/, AVPacket* packet,
                                                   int* gotPacket) {
    if (gotPacket != nullptr) *gotPacket = 0;
    MSDK_RETURN_ON_NULL(kSynchronize, m_pTasks, "m_pTasks", MFX_ERR_NOT_INITIALIZED);
    MSDK_RETURN_ON_NULL(kSynchronize, m_pmfxSession, "m_pmfxSession", MFX_ERR_NOT_INITIALIZED);

    sTask& task = m_pTasks[m_nTaskBufferStart];
    if (task.encodeSyncPoint == nullptr) return MFX_ERR_NOT_FOUND;  // nothing in flight

    mfxStatus sts = m_pmfxSession->SyncOperation(task.encodeSyncPoint, waitMs);
    if (sts == MFX_ERR_NONE) {
        mfxBitstream& bs = task.bitstream;
        if (gotPacket != nullptr && packet != nullptr) {
            // The packet is replaced by the coded frame. When its data cannot be had,
            // the task stays busy, so that the frame is not lost.
            av_packet_unref(packet);
            const int ret = av_new_packet(packet, static_cast<int>(bs.DataLength));
            MSDK_RETURN_ON_FAILURE(kSynchronize, ret < 0 ? MFX_ERR_MEMORY_ALLOC : MFX_ERR_NONE, "av_new_packet");
            if (bs.DataLength > 0) std::memcpy(packet->data, bs.Data + bs.DataOffset, bs.DataLength);
            packet->pts = static_cast<int64_t>(bs.TimeStamp);
            packet->dts = bs.DecodeTimeStamp;
            if (bs.FrameType & (MFX_FRAMETYPE_IDR | MFX_FRAMETYPE_xIDR)) packet->flags |= AV_PKT_FLAG_KEY;
            *gotPacket = 1;
        } else if (task.writer != nullptr) {
            MSDK_RETURN_ON_FAILURE(kSynchronize, task.WriteBitstream(), "m_pTasks[m_nTaskBufferStart].WriteBitstream");
        }
        bs.DataLength = 0;
        MSDK_RETURN_ON_FAILURE(kSynchronize, task.Reset(), "m_pTasks[m_nTaskBufferStart].Reset");

        // On to the next busy task; with none busy the start comes back here.
        for (mfxU32 step = 0; step < m_nTaskCount; ++step) {
            m_nTaskBufferStart = (m_nTaskBufferStart + 1) % m_nTaskCount;
            if (m_pTasks[m_nTaskBufferStart].encodeSyncPoint != nullptr) break;
        }
        return MFX_ERR_NONE;
    }

    if (sts == MFX_ERR_ABORTED) {
        // The encoder gave up on this frame; see how the operations it depended on ended.
        while (!task.dependentSyncPoints.empty()) {
            sts = m_pmfxSession->SyncOperation(task.dependentSyncPoints.front(), 0);
            if (sts != MFX_ERR_NONE) return sts;
            task.dependentSyncPoints.erase(task.dependentSyncPoints.begin());
        }
        return MFX_ERR_ABORTED;
    }
    // Still running (the wait ran out) or failed: the task stays busy.
    return sts;
}

// No operation is waited for here, so frames still wanted have to be synchronised first.
void CEncTaskPool::Close() {
    if (m_pTasks != nullptr)
        for (mfxU32 i = 0; i < m_nTaskCount; ++i) m_pTasks[i].Close();
    m_pTasks.reset();
    m_pmfxSession = nullptr;
    m_nTaskCount = 0;
    m_nTaskBufferStart = 0;
}
