#include "msdk/tools/cli/EncodeDriver.h"

#include <memory>
#include <new>

#include "msdk/common/MsdkStatus.h"
#include "msdk/tools/pipelines/CRegionEncodingPipeline.h"
#include "msdk/tools/pipelines/CUserPipeline.h"
#include "msdk/tools/cli/EncodeCommandLine.h"
#include "msdk/tools/cli/EncodeUsage.h"
#include "platform/Console.h"

namespace {

constexpr const char* kMain = "wmain";

// The parser sees the count's low 8 bits: more arguments than that cannot be told.
constexpr int kMaxArguments = 255;

// Initialises the pipeline the way its kind is initialised.
mfxStatus InitPipeline(CEncodingPipeline* pipeline, PipelineParams* params) {
    if (auto* region = dynamic_cast<CRegionEncodingPipeline*>(pipeline)) return region->Init(params);
    if (auto* rotation = dynamic_cast<CUserPipeline*>(pipeline)) return rotation->Init(params);
    mfxVersion version{};
    return pipeline->Init(params, nullptr, &version);
}

}  // namespace

CEncodingPipeline* CreatePipeline(PipelineParams* pParams) {
    // A record with both set gives the region pipeline.
    if (pParams->regionEncode) return new (std::nothrow) CRegionEncodingPipeline();
    if (pParams->rotationAngle != 0) return new (std::nothrow) CUserPipeline();
    return new (std::nothrow) CEncodingPipeline();
}

int wmain(int argumentCount, wchar_t* arguments[]) {
    PipelineParams params;
    const wchar_t* program = argumentCount > 0 ? arguments[0] : nullptr;

    if (argumentCount > kMaxArguments) {
        PrintUsage(program, L"Too many arguments: %d given, at most %d are taken", argumentCount, kMaxArguments);
        return 1;
    }
    const auto count = static_cast<mfxU8>(argumentCount);
    if (count == 1) {
        PrintUsage(program, nullptr);
        return 1;
    }
    // The parser has printed its reason with the help.
    if (ParseInputString(arguments, count, &params) < MFX_ERR_NONE) return 1;

    std::unique_ptr<CEncodingPipeline> pipeline(CreatePipeline(&params));
    MSDK_RETURN_ON_NULL(kMain, pipeline.get(), "pPipeline.get()", MFX_ERR_MEMORY_ALLOC);
    if (params.mvcFlags & PipelineParams::kMvcEnabled) pipeline->SetNumberOfViews(params.numViews);

    mfxStatus sts = InitPipeline(pipeline.get(), &params);
    MSDK_RETURN_ON_FAILURE(kMain, sts, "pPipeline->Init");

    pipeline->PrintInfo();
    platform::ConsolePrintf(L"Processing started\n");

    for (int recoveries = 0;; ++recoveries) {
        sts = pipeline->Run();
        if (sts != MFX_ERR_DEVICE_LOST && sts != MFX_ERR_DEVICE_FAILED) break;
        // A device that fails every run while its resets succeed is given up.
        if (recoveries == kMaxDeviceRecoveries) break;
        platform::ConsolePrintf(L"\nERROR: Hardware device was lost or returned an unexpected error. Recovering...\n");
        MSDK_RETURN_ON_FAILURE(kMain, pipeline->ResetDevice(), "pPipeline->ResetDevice");
        MSDK_RETURN_ON_FAILURE(kMain, pipeline->ResetMFXComponents(&params), "pPipeline->ResetMFXComponents");
    }
    MSDK_RETURN_ON_FAILURE(kMain, sts, "pPipeline->Run");

    pipeline->Close();
    platform::ConsolePrintf(L"\nProcessing finished\n");
    return 0;
}
