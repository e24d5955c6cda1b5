// The rotation plug-in of the stand-alone encoder's tests: a general Media SDK plug-in
// that turns NV12 pictures by 180 degrees on the CPU. The module exports
// "mfxCreateGenericPlugin", which takes no argument and returns a new plug-in object
// (deleted through its virtual destructor).
//
// A frame is one input and one output surface of equal crop size. Surfaces with data
// pointers are read and written directly; surfaces in video memory through the frame
// allocator of the core interface the runtime gave at PluginInit. Submit holds a
// reference on both surfaces until FreeResources; Execute turns a band of rows per
// call and answers MFX_TASK_WORKING until the whole picture is done. The angle comes
// in SetAuxParams as a 2-byte block; only 180 degrees is supported.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <mfx/mfxplugin++.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// The auxiliary block the pipeline hands over: the angle in degrees.
struct RotateParam {
    mfxU16 Angle;
};
static_assert(sizeof(RotateParam) == 2);

// Luma rows one Execute call turns.
constexpr mfxU32 kBandRows = 64;

// This plug-in's identifier (no published plug-in has it).
constexpr mfxPluginUID kUid = {{0x54, 0x6f, 0x76, 0x69, 0x6d, 0x61, 0x72, 0x52, 0x6f, 0x74, 0x61, 0x74, 0x65, 0x31,
                                0x38, 0x30}};

mfxU16 CropWidth(const mfxFrameInfo& info) { return info.CropW != 0 ? info.CropW : info.Width; }
mfxU16 CropHeight(const mfxFrameInfo& info) { return info.CropH != 0 ? info.CropH : info.Height; }

mfxU32 PitchOf(const mfxFrameData& data) {
    return static_cast<mfxU32>(data.PitchLow) | (static_cast<mfxU32>(data.PitchHigh) << 16);
}

// An NV12 crop rectangle of whole chroma samples inside the surface.
bool CropFits(const mfxFrameInfo& info) {
    const mfxU32 width = CropWidth(info), height = CropHeight(info);
    return info.FourCC == MFX_FOURCC_NV12 && width != 0 && height != 0 && width % 2 == 0 && height % 2 == 0 &&
           info.CropX % 2 == 0 && info.CropY % 2 == 0 && info.CropX + width <= info.Width &&
           info.CropY + height <= info.Height;
}

class RotatePlugin : public MFXGenericPlugin {
public:
    RotatePlugin() = default;
    ~RotatePlugin() override { Close(); }

    mfxStatus PluginInit(mfxCoreInterface* core) override {
        if (core == nullptr) return MFX_ERR_NULL_PTR;
        std::lock_guard<std::mutex> lock(lock_);
        core_ = MFXCoreInterface(*core);
        return MFX_ERR_NONE;
    }

    mfxStatus PluginClose() override {
        Close();
        std::lock_guard<std::mutex> lock(lock_);
        core_ = MFXCoreInterface();
        return MFX_ERR_NONE;
    }

    mfxStatus GetPluginParam(mfxPluginParam* par) override {
        if (par == nullptr) return MFX_ERR_NULL_PTR;
        std::memset(par, 0, sizeof(*par));
        par->PluginUID = kUid;
        par->PluginVersion = 1;
        par->APIVersion.Major = 1;
        par->APIVersion.Minor = 19;
        par->Type = MFX_PLUGINTYPE_VIDEO_GENERAL;
        par->ThreadPolicy = MFX_THREADPOLICY_PARALLEL;
        par->MaxThreadNum = 1;
        return MFX_ERR_NONE;
    }

    mfxStatus Init(mfxVideoParam* par) override {
        if (par == nullptr) return MFX_ERR_NULL_PTR;
        if (par->vpp.In.FourCC != MFX_FOURCC_NV12 || par->vpp.Out.FourCC != MFX_FOURCC_NV12)
            return MFX_ERR_UNSUPPORTED;
        if (!CropFits(par->vpp.In) || !CropFits(par->vpp.Out) || CropWidth(par->vpp.In) != CropWidth(par->vpp.Out) ||
            CropHeight(par->vpp.In) != CropHeight(par->vpp.Out))
            return MFX_ERR_INVALID_VIDEO_PARAM;
        std::lock_guard<std::mutex> lock(lock_);
        for (const Task& task : tasks_)
            if (task.busy) return MFX_ERR_UNDEFINED_BEHAVIOR;
        tasks_.assign(par->AsyncDepth != 0 ? par->AsyncDepth : 1, Task{});
        initialised_ = true;
        return MFX_ERR_NONE;
    }

    mfxStatus QueryIOSurf(mfxVideoParam* par, mfxFrameAllocRequest* in, mfxFrameAllocRequest* out) override {
        if (par == nullptr || in == nullptr || out == nullptr) return MFX_ERR_NULL_PTR;
        const mfxU16 count = par->AsyncDepth != 0 ? par->AsyncDepth : 1;
        std::memset(in, 0, sizeof(*in));
        std::memset(out, 0, sizeof(*out));
        in->Info = par->vpp.In;
        out->Info = par->vpp.Out;
        in->NumFrameMin = in->NumFrameSuggested = count;
        out->NumFrameMin = out->NumFrameSuggested = count;
        in->Type = MFX_MEMTYPE_FROM_VPPIN | MFX_MEMTYPE_EXTERNAL_FRAME |
                   ((par->IOPattern & MFX_IOPATTERN_IN_VIDEO_MEMORY) ? MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET
                                                                     : MFX_MEMTYPE_SYSTEM_MEMORY);
        out->Type = MFX_MEMTYPE_FROM_VPPOUT | MFX_MEMTYPE_EXTERNAL_FRAME |
                    ((par->IOPattern & MFX_IOPATTERN_OUT_VIDEO_MEMORY) ? MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET
                                                                       : MFX_MEMTYPE_SYSTEM_MEMORY);
        return MFX_ERR_NONE;
    }

    mfxStatus SetAuxParams(void* auxParam, int auxParamSize) override {
        if (auxParam == nullptr) return MFX_ERR_NULL_PTR;
        if (auxParamSize != static_cast<int>(sizeof(RotateParam))) return MFX_ERR_INVALID_VIDEO_PARAM;
        RotateParam param;
        std::memcpy(&param, auxParam, sizeof(param));
        if (param.Angle != 180) return MFX_ERR_UNSUPPORTED;
        std::lock_guard<std::mutex> lock(lock_);
        angle_ = param.Angle;
        return MFX_ERR_NONE;
    }

    mfxStatus Submit(const mfxHDL* in, mfxU32 in_num, const mfxHDL* out, mfxU32 out_num, mfxThreadTask* task) override {
        if (in == nullptr || out == nullptr || task == nullptr) return MFX_ERR_NULL_PTR;
        if (in_num != 1 || out_num != 1) return MFX_ERR_UNSUPPORTED;
        auto* source = static_cast<mfxFrameSurface1*>(in[0]);
        auto* target = static_cast<mfxFrameSurface1*>(out[0]);
        if (source == nullptr || target == nullptr) return MFX_ERR_NULL_PTR;

        std::lock_guard<std::mutex> lock(lock_);
        if (!initialised_ || angle_ == 0 || !core_.IsCoreSet()) return MFX_ERR_NOT_INITIALIZED;
        if (!CropFits(source->Info) || !CropFits(target->Info) ||
            CropWidth(source->Info) != CropWidth(target->Info) || CropHeight(source->Info) != CropHeight(target->Info))
            return MFX_ERR_INVALID_VIDEO_PARAM;
        Task* free = nullptr;
        for (Task& candidate : tasks_)
            if (!candidate.busy) {
                free = &candidate;
                break;
            }
        if (free == nullptr) return MFX_WRN_DEVICE_BUSY;

        // Both surfaces stay in use until the task is freed.
        mfxStatus status = core_.IncreaseReference(&source->Data);
        if (status != MFX_ERR_NONE) return status;
        status = core_.IncreaseReference(&target->Data);
        if (status != MFX_ERR_NONE) {
            core_.DecreaseReference(&source->Data);
            return status;
        }
        *free = Task{true, source, target, 0};
        *task = free;
        return MFX_ERR_NONE;
    }

    mfxStatus Execute(mfxThreadTask handle, mfxU32 /*uid_p*/, mfxU32 /*uid_a*/) override {
        std::lock_guard<std::mutex> lock(lock_);
        Task* task = Find(handle);
        if (task == nullptr) return MFX_ERR_INVALID_HANDLE;
        const mfxU32 height = CropHeight(task->in->Info);
        const mfxU32 first = task->nextRow;
        const mfxU32 last = first + kBandRows < height ? first + kBandRows : height;

        mfxFrameData source{}, target{};
        mfxStatus status = Map(*task->in, &source);
        if (status != MFX_ERR_NONE) return status;
        status = Map(*task->out, &target);
        if (status == MFX_ERR_NONE) {
            Turn(task->in->Info, source, task->out->Info, target, first, last);
            status = Unmap(*task->out, &target);
        }
        const mfxStatus unmapped = Unmap(*task->in, &source);
        if (status == MFX_ERR_NONE) status = unmapped;
        if (status != MFX_ERR_NONE) return status;
        task->nextRow = last;
        return last < height ? MFX_TASK_WORKING : MFX_TASK_DONE;
    }

    mfxStatus FreeResources(mfxThreadTask handle, mfxStatus /*sts*/) override {
        std::lock_guard<std::mutex> lock(lock_);
        Task* task = Find(handle);
        if (task == nullptr) return MFX_ERR_INVALID_HANDLE;
        Release(*task);
        return MFX_ERR_NONE;
    }

    void Release() override {}

    mfxStatus Close() override {
        std::lock_guard<std::mutex> lock(lock_);
        for (Task& task : tasks_)
            if (task.busy) Release(task);
        tasks_.clear();
        initialised_ = false;
        angle_ = 0;
        return MFX_ERR_NONE;
    }

private:
    struct Task {
        bool busy;
        mfxFrameSurface1* in;
        mfxFrameSurface1* out;
        mfxU32 nextRow;  // the next luma row of the output to write
    };

    Task* Find(mfxThreadTask handle) {
        for (Task& task : tasks_)
            if (&task == handle && task.busy) return &task;
        return nullptr;
    }

    void Release(Task& task) {
        core_.DecreaseReference(&task.in->Data);
        core_.DecreaseReference(&task.out->Data);
        task = Task{};
    }

    // The surface's planes: its own pointers, or its memory locked through the core.
    mfxStatus Map(const mfxFrameSurface1& surface, mfxFrameData* data) {
        if (surface.Data.Y != nullptr) {
            *data = surface.Data;
        } else {
            if (surface.Data.MemId == nullptr) return MFX_ERR_NULL_PTR;
            mfxFrameAllocator& allocator = core_.FrameAllocator();
            if (allocator.Lock == nullptr) return MFX_ERR_NOT_INITIALIZED;
            const mfxStatus status = allocator.Lock(allocator.pthis, surface.Data.MemId, data);
            if (status != MFX_ERR_NONE) return MFX_ERR_LOCK_MEMORY;
        }
        const mfxFrameInfo& info = surface.Info;
        if (data->Y == nullptr || data->UV == nullptr ||
            PitchOf(*data) < static_cast<mfxU32>(info.CropX) + CropWidth(info)) {
            Unmap(surface, data);
            return MFX_ERR_UNDEFINED_BEHAVIOR;
        }
        return MFX_ERR_NONE;
    }

    mfxStatus Unmap(const mfxFrameSurface1& surface, mfxFrameData* data) {
        if (surface.Data.Y != nullptr) return MFX_ERR_NONE;
        mfxFrameAllocator& allocator = core_.FrameAllocator();
        if (allocator.Unlock == nullptr) return MFX_ERR_NOT_INITIALIZED;
        return allocator.Unlock(allocator.pthis, surface.Data.MemId, data) == MFX_ERR_NONE ? MFX_ERR_NONE
                                                                                          : MFX_ERR_LOCK_MEMORY;
    }

    // Output luma rows [first, last) and their chroma rows, from the input turned by 180
    // degrees: the last row first, each row from right to left, the U and V of a pair
    // kept in their order.
    static void Turn(const mfxFrameInfo& inInfo, const mfxFrameData& in, const mfxFrameInfo& outInfo,
                     const mfxFrameData& out, mfxU32 first, mfxU32 last) {
        const mfxU32 width = CropWidth(inInfo);
        const mfxU32 height = CropHeight(inInfo);
        const size_t inPitch = PitchOf(in), outPitch = PitchOf(out);
        for (mfxU32 row = first; row < last; ++row) {
            const mfxU8* from = in.Y + (inInfo.CropY + (height - 1 - row)) * inPitch + inInfo.CropX;
            mfxU8* to = out.Y + (outInfo.CropY + row) * outPitch + outInfo.CropX;
            for (mfxU32 x = 0; x < width; ++x) to[x] = from[width - 1 - x];
        }
        const mfxU32 pairs = width / 2;
        const mfxU32 chromaRows = height / 2;
        for (mfxU32 row = first / 2; row < last / 2; ++row) {
            const mfxU8* from = in.UV + (inInfo.CropY / 2 + (chromaRows - 1 - row)) * inPitch + inInfo.CropX;
            mfxU8* to = out.UV + (outInfo.CropY / 2 + row) * outPitch + outInfo.CropX;
            for (mfxU32 x = 0; x < pairs; ++x) {
                to[2 * x] = from[2 * (pairs - 1 - x)];
                to[2 * x + 1] = from[2 * (pairs - 1 - x) + 1];
            }
        }
    }

    std::mutex lock_;
    MFXCoreInterface core_;
    bool initialised_ = false;
    mfxU16 angle_ = 0;  // 0 until SetAuxParams
    std::vector<Task> tasks_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) MFXGenericPlugin* mfxCreateGenericPlugin() {
    return new (std::nothrow) RotatePlugin();
}

#pragma GCC diagnostic pop
