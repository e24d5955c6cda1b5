#include "msdk/tools/io/CSmplYUVWriter.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "msdk/common/MsdkStatus.h"
#include "msdk/qsv/ParamUtils.h"
#include "platform/Console.h"
#include "platform/Utf8.h"

namespace {

constexpr const char* kInit = "CSmplYUVWriter::Init";
constexpr const char* kWrite = "CSmplYUVWriter::WriteNextFrame";
constexpr const char* kWriteI420 = "CSmplYUVWriter::WriteNextFrameI420";

// A plain code value (not four characters) that is written as 4-byte packed pixels.
constexpr mfxU32 kPackedCode100 = 100;
// View numbers in the file names have at most three digits.
constexpr mfxU32 kMaxViews = 1000;

// The texts of a short write: the expected count and the write it names.
constexpr std::string_view kCropW = "pInfo.CropW";
constexpr std::string_view kHalfCropW = "(mfxU32)pInfo.CropW/2";
constexpr std::string_view kDoubleCropW = "(mfxU32)pInfo.CropW*2";
constexpr std::string_view kPackedRow = "4*w";
constexpr std::string_view kOneByte = "1";
constexpr std::string_view kLumaWrite =
    "fwrite(pData.Y + (pInfo.CropY * pData.Pitch + pInfo.CropX)+ i * pData.Pitch, 1, pInfo.CropW, m_fDest)";
constexpr std::string_view kNv12ChromaWrite =
    "fwrite(pData.UV + (pInfo.CropY * pData.Pitch / 2 + pInfo.CropX / 2) + i * pData.Pitch, 1, pInfo.CropW, m_fDest)";
constexpr std::string_view kVWrite =
    "fwrite(pData.V + (pInfo.CropY * pData.Pitch / 2 + pInfo.CropX / 2)+ i * pData.Pitch / 2, 1, pInfo.CropW/2, "
    "m_fDest)";
constexpr std::string_view kUWrite =
    "fwrite(pData.U + (pInfo.CropY * pData.Pitch / 2 + pInfo.CropX / 2)+ i * pData.Pitch / 2, 1, pInfo.CropW/2, "
    "m_fDest)";
constexpr std::string_view kP010LumaWrite =
    "fwrite(pData.Y + (pInfo.CropY * pData.Pitch + pInfo.CropX)+ i * pData.Pitch, 1, (mfxU32)pInfo.CropW*2, m_fDest)";
constexpr std::string_view kP010ChromaWrite =
    "fwrite(pData.UV + (pInfo.CropY * pData.Pitch / 2 + pInfo.CropX) + i * pData.Pitch, 1, (mfxU32)pInfo.CropW*2, "
    "m_fDest)";
constexpr std::string_view kPackedWrite = "fwrite(ptr + i * pData.Pitch, 1, 4*w, m_fDest)";
constexpr std::string_view kI420UWrite =
    "fwrite(pData.UV + (pInfo.CropY * pData.Pitch / 2 + pInfo.CropX) + i * pData.Pitch + j, 1, 1, m_fDest)";
constexpr std::string_view kI420VWrite =
    "fwrite(pData.UV + (pInfo.CropY * pData.Pitch / 2 + pInfo.CropX)+ i * pData.Pitch + j, 1, 1, m_fDest)";

// Where the frame goes and how a failed write is reported.
struct Output {
    FILE* file;
    const char* function;
    bool multiView;

    // A short write: its line, with the view file named in multi-view mode (the P010
    // luma text names the single file in both modes).
    mfxStatus Failed(std::string_view expected, std::string_view write, bool namesViewFile = true) const {
        std::string text(expected);
        text += "!=";
        constexpr std::string_view kSingle = "m_fDest)";
        if (multiView && namesViewFile && write.ends_with(kSingle)) {
            text += write.substr(0, write.size() - kSingle.size());
            text += "m_fDestMVC[vid])";
        } else {
            text += write;
        }
        text += " error";
        MSDK_APPEND_ERROR_LINE(MFX_ERR_UNDEFINED_BEHAVIOR, function, text);
        return MFX_ERR_UNDEFINED_BEHAVIOR;
    }
};

// One plane's rows: `rows` rows of `rowBytes` bytes, row i at base + i * pitch.
struct Rows {
    const mfxU8* base;
    size_t pitch;
    size_t rows;
    size_t rowBytes;
};

// Each row with one write. False after a short one.
bool WriteRows(FILE* file, const Rows& plane) {
    for (size_t i = 0; i < plane.rows; ++i)
        if (std::fwrite(plane.base + i * plane.pitch, 1, plane.rowBytes, file) != plane.rowBytes) return false;
    return true;
}

// The first byte of the packed plane: the lowest of the colour pointers that are set
// (for RGB4, B comes first in memory).
const mfxU8* PackedBase(const mfxFrameData& data) {
    const mfxU8* lowest = nullptr;
    for (const mfxU8* p : {data.Y, data.UV, data.V})
        if (p != nullptr && (lowest == nullptr || p < lowest)) lowest = p;
    return lowest;
}

// The planes of a 4:2:0 surface at its crop. `unit` is the bytes per sample.
struct PlanarCrop {
    explicit PlanarCrop(const mfxFrameSurface1& surface, size_t unit)
        : pitch(surface.Data.Pitch),
          cropX(surface.Info.CropX),
          cropY(surface.Info.CropY),
          w(surface.Info.CropW),
          h(surface.Info.CropH),
          unit(unit) {}

    Rows Luma(const mfxU8* y) const { return {y + cropY * pitch + cropX * unit, pitch, h, w * unit}; }
    // Interleaved chroma: the luma's horizontal byte offset, half the rows.
    Rows InterleavedChroma(const mfxU8* uv) const {
        return {uv + (cropY / 2) * pitch + cropX * unit, pitch, h / 2, w * unit};
    }
    // A separate U or V plane of half the pitch.
    Rows HalfPlane(const mfxU8* plane) const {
        const size_t pitch2 = pitch / 2;
        return {plane + (cropY / 2) * pitch2 + cropX / 2, pitch2, h / 2, w / 2};
    }

    size_t pitch, cropX, cropY, w, h, unit;
};

}  // namespace

CSmplYUVWriter::~CSmplYUVWriter() { CSmplYUVWriter::Close(); }

void CSmplYUVWriter::Close() {
    if (m_fDest != nullptr) std::fclose(m_fDest);
    m_fDest = nullptr;
    for (size_t i = 0; i < m_fDestMVC.size() && i < m_nFilesCreated; ++i)
        if (m_fDestMVC[i] != nullptr) std::fclose(m_fDestMVC[i]);
    m_fDestMVC.clear();
    m_fDestMVC.shrink_to_fit();
    m_bInited = false;
    m_nFilesCreated = 0;
}

mfxStatus CSmplYUVWriter::Init(const wchar_t* strFileName, mfxU32 numViews) {
    MSDK_RETURN_ON_NULL(kInit, strFileName, "strFileName", MFX_ERR_NULL_PTR);
    MSDK_RETURN_ON_VALUE(kInit, true, "0", strFileName[0] == L'\0', "msdk_strlen(strFileName)",
                         MFX_ERR_NOT_INITIALIZED);
    m_sFileName = strFileName;  // a copy first: the argument may be the kept name itself
    m_nViewCount = numViews;
    Close();

    if (m_bMultiView) {
        MSDK_RETURN_ON_VALUE(kInit, 0u, "0", numViews, "numViews", MFX_ERR_NOT_INITIALIZED);
        if (numViews > kMaxViews) {
            MSDK_APPEND_ERROR_LINE(MFX_ERR_UNSUPPORTED, kInit, "numViews>1000 error");
            return MFX_ERR_UNSUPPORTED;
        }
        m_fDestMVC.assign(numViews, nullptr);
        for (mfxU32 i = 0; i < numViews; ++i) {
            const std::wstring name = MakeViewFileName(m_sFileName.c_str(), i);
            m_fDestMVC[i] = std::fopen(platform::WideToFileName(name.c_str()).c_str(), "wb");
            MSDK_RETURN_ON_NULL(kInit, m_fDestMVC[i], "m_fDestMVC[i]", MFX_ERR_NULL_PTR);
            ++m_nFilesCreated;
        }
    } else {
        m_fDest = std::fopen(platform::WideToFileName(m_sFileName.c_str()).c_str(), "wb");
        MSDK_RETURN_ON_NULL(kInit, m_fDest, "m_fDest", MFX_ERR_NULL_PTR);
        ++m_nFilesCreated;
    }
    m_bInited = true;
    return MFX_ERR_NONE;
}

mfxStatus CSmplYUVWriter::Reset() {
    if (!m_bInited) return MFX_ERR_NONE;
    const std::wstring name = m_sFileName;
    return Init(name.c_str(), m_nViewCount);
}

mfxStatus CSmplYUVWriter::FrameFile(const char* function, const mfxFrameSurface1* pSurface, FILE*& file) const {
    MSDK_RETURN_ON_VALUE(function, false, "false", m_bInited, "m_bInited", MFX_ERR_NOT_INITIALIZED);
    MSDK_RETURN_ON_NULL(function, pSurface, "pSurface", MFX_ERR_NULL_PTR);
    if (!m_bMultiView) {
        MSDK_RETURN_ON_NULL(function, m_fDest, "m_fDest", MFX_ERR_NULL_PTR);
        file = m_fDest;
        return MFX_ERR_NONE;
    }
    MSDK_RETURN_ON_NULL(function, m_fDestMVC.empty() ? nullptr : m_fDestMVC.data(), "m_fDestMVC",
                        MFX_ERR_NULL_PTR);
    // A view beyond the array has no file either.
    const mfxU16 vid = pSurface->Info.FrameId.ViewId;
    FILE* viewFile = vid < m_fDestMVC.size() ? m_fDestMVC[vid] : nullptr;
    MSDK_RETURN_ON_NULL(function, viewFile, "m_fDestMVC[vid]", MFX_ERR_NULL_PTR);
    file = viewFile;
    return MFX_ERR_NONE;
}

mfxStatus CSmplYUVWriter::WriteNextFrame(mfxFrameSurface1* pSurface) {
    FILE* file = nullptr;
    const mfxStatus sts = FrameFile(kWrite, pSurface, file);
    if (sts != MFX_ERR_NONE) return sts;
    const Output out{file, kWrite, m_bMultiView};
    const mfxFrameInfo& info = pSurface->Info;
    const mfxFrameData& data = pSurface->Data;

    switch (info.FourCC) {
    case MFX_FOURCC_NV12: {
        const PlanarCrop crop(*pSurface, 1);
        if (!WriteRows(file, crop.Luma(data.Y))) return out.Failed(kCropW, kLumaWrite);
        if (!WriteRows(file, crop.InterleavedChroma(data.UV))) return out.Failed(kCropW, kNv12ChromaWrite);
        return MFX_ERR_NONE;
    }
    case MFX_FOURCC_YV12: {  // Y, then V, then U
        const PlanarCrop crop(*pSurface, 1);
        if (!WriteRows(file, crop.Luma(data.Y))) return out.Failed(kCropW, kLumaWrite);
        if (!WriteRows(file, crop.HalfPlane(data.V))) return out.Failed(kHalfCropW, kVWrite);
        if (!WriteRows(file, crop.HalfPlane(data.U))) return out.Failed(kHalfCropW, kUWrite);
        return MFX_ERR_NONE;
    }
    case MFX_FOURCC_P010: {
        const PlanarCrop crop(*pSurface, 2);
        if (!WriteRows(file, crop.Luma(data.Y))) return out.Failed(kDoubleCropW, kP010LumaWrite, false);
        if (!WriteRows(file, crop.InterleavedChroma(data.UV))) return out.Failed(kDoubleCropW, kP010ChromaWrite);
        return MFX_ERR_NONE;
    }
    case MFX_FOURCC_RGB4:
    case MFX_FOURCC_A2RGB10:
    case kPackedCode100: {
        const bool cropped = info.CropW != 0 && info.CropH != 0;
        const size_t w = cropped ? info.CropW : info.Width;
        const size_t h = cropped ? info.CropH : info.Height;
        const size_t pitch = data.Pitch;
        const mfxU8* base = PackedBase(data) + size_t{info.CropX} * 4 + size_t{info.CropY} * pitch;
        if (!WriteRows(file, {base, pitch, h, 4 * w})) return out.Failed(kPackedRow, kPackedWrite);
        // The frame is complete on disk, or the failure shows here.
        if (std::fflush(file) != 0) {
            MSDK_APPEND_ERROR_LINE(MFX_ERR_UNDEFINED_BEHAVIOR, kWrite,
                                   m_bMultiView ? "0!=fflush(m_fDestMVC[vid]) error" : "0!=fflush(m_fDest) error");
            return MFX_ERR_UNDEFINED_BEHAVIOR;
        }
        return MFX_ERR_NONE;
    }
    default:
        return MFX_ERR_UNSUPPORTED;
    }
}

mfxStatus CSmplYUVWriter::WriteNextFrameI420(mfxFrameSurface1* pSurface) {
    FILE* file = nullptr;
    const mfxStatus sts = FrameFile(kWriteI420, pSurface, file);
    if (sts != MFX_ERR_NONE) return sts;
    const Output out{file, kWriteI420, m_bMultiView};
    const mfxFrameData& data = pSurface->Data;

    switch (pSurface->Info.FourCC) {
    case MFX_FOURCC_NV12: {
        const PlanarCrop crop(*pSurface, 1);
        if (!WriteRows(file, crop.Luma(data.Y))) return out.Failed(kCropW, kLumaWrite);
        // The interleaved chroma one byte at a time: U at the even offsets, then V at
        // the odd ones.
        const Rows chroma = crop.InterleavedChroma(data.UV);
        for (size_t component = 0; component < 2; ++component) {
            for (size_t i = 0; i < chroma.rows; ++i) {
                const mfxU8* row = chroma.base + i * chroma.pitch;
                for (size_t j = component; j < chroma.rowBytes; j += 2)
                    if (std::fwrite(row + j, 1, 1, file) != 1)
                        return out.Failed(kOneByte, component == 0 ? kI420UWrite : kI420VWrite);
            }
        }
        return MFX_ERR_NONE;
    }
    case MFX_FOURCC_YV12: {
        const PlanarCrop crop(*pSurface, 1);
        if (!WriteRows(file, crop.Luma(data.Y))) return out.Failed(kCropW, kLumaWrite);
        if (!WriteRows(file, crop.HalfPlane(data.U))) return out.Failed(kHalfCropW, kUWrite);
        if (!WriteRows(file, crop.HalfPlane(data.V))) return out.Failed(kHalfCropW, kVWrite);
        return MFX_ERR_NONE;
    }
    default:
        platform::ConsolePrintf(L"ERROR: I420 output is accessible only for NV12 and YV12.\n");
        return MFX_ERR_UNSUPPORTED;
    }
}
