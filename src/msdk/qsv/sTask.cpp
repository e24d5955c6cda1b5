#include "msdk/qsv/sTask.h"

#include <cstring>

#include "msdk/common/MsdkStatus.h"
#include "msdk/qsv/BitstreamUtils.h"
#include "msdk/tools/io/CSmplBitstreamWriter.h"

// Init and the destructor call Close, which must find zeroed pointers here, not garbage.
sTask::sTask() : encodeSyncPoint(nullptr), writer(nullptr) { std::memset(&bitstream, 0, sizeof(bitstream)); }

sTask::~sTask() { Close(); }

mfxStatus sTask::Init(mfxU32 nBufferSize, CSmplBitstreamWriter* taskWriter) {
    Close();
    writer = taskWriter;
    Reset();
    const mfxStatus sts = InitMfxBitstream(&bitstream, nBufferSize);
    if (sts < MFX_ERR_NONE) WipeMfxBitstream(&bitstream);
    MSDK_RETURN_ON_FAILURE("sTask::Init", sts, "InitMfxBitstream");
    return MFX_ERR_NONE;
}

mfxStatus sTask::Reset() {
    encodeSyncPoint = nullptr;
    bitstream.DataOffset = 0;
    bitstream.DataLength = 0;
    dependentSyncPoints.clear();
    return MFX_ERR_NONE;
}

mfxStatus sTask::Close() {
    WipeMfxBitstream(&bitstream);
    encodeSyncPoint = nullptr;
    dependentSyncPoints.clear();
    return MFX_ERR_NONE;
}

mfxStatus sTask::WriteBitstream() {
    if (writer == nullptr) return MFX_ERR_NONE;
    return writer->WriteNextFrame(&bitstream, true);
}
