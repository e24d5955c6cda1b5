#include "msdk/tools/io/CSmplYUVReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include <libyuv/planar_functions.h>

#include "msdk/common/MsdkStatus.h"
#include "platform/Console.h"
#include "platform/Utf8.h"

namespace {

constexpr const char* kInit = "CSmplYUVReader::Init";
constexpr const char* kLoad = "CSmplYUVReader::LoadNextFrame";
constexpr mfxU32 kChromaRowBuffer = 2048;
// Each file's stdio buffer. Planes are read with one call each (straight into the
// surface when its rows are contiguous there, else into the scratch block and copied
// row by row); a read of at least this size bypasses the buffer. A 1080p frame thus
// costs a handful of reads instead of one per 4 KiB.
constexpr size_t kFileBuffer = size_t{256} << 10;

bool IsPacked(mfxU32 fourCC) {
    return fourCC == MFX_FOURCC_YUY2 || fourCC == MFX_FOURCC_RGB4 || fourCC == MFX_FOURCC_BGR4;
}

bool IsRgb(mfxU32 fourCC) { return fourCC == MFX_FOURCC_RGB4 || fourCC == MFX_FOURCC_BGR4; }

// Whole rows of w2 bytes from `row` into every second byte of NV12 chroma rows.
void SpreadRows(const mfxU8* row, size_t rows, mfxU32 w2, mfxU8* out, size_t pitch) {
    for (size_t i = 0; i < rows; ++i, row += w2, out += pitch)
        for (mfxU32 j = 0; j < w2; ++j) out[2 * static_cast<size_t>(j)] = row[j];
}

// The packed plane's first byte: for 4-byte pixels the lowest of the colour pointers
// that are set (B comes first in memory for RGB4).
mfxU8* PackedBase(const mfxFrameData& data, bool rgb) {
    if (!rgb) return data.Y;
    mfxU8* lowest = nullptr;
    for (mfxU8* p : {data.Y, data.UV, data.V})
        if (p != nullptr && (lowest == nullptr || p < lowest)) lowest = p;
    return lowest;
}

// The input file `name` opened for reading, or nullptr with errno telling why. A
// directory, which the C library opens as it does a file, is refused (EISDIR): its
// reads would fail as if it were an empty input.
FILE* OpenInput(const std::wstring& name) {
    FILE* file = std::fopen(platform::WideToFileName(name.c_str()).c_str(), "rb");
    if (file == nullptr) return nullptr;
    struct stat status {};
    if (fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
        std::fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

}  // namespace

CSmplYUVReader::~CSmplYUVReader() {
    for (FILE* file : m_fInputs)
        if (file != nullptr) std::fclose(file);
}

void CSmplYUVReader::Close() {
    for (FILE* file : m_fInputs)
        if (file != nullptr) std::fclose(file);
    m_fInputs.clear();
    m_buffers.clear();  // after the files that used them
    m_Files.clear();
    m_bInited = false;
}

mfxStatus CSmplYUVReader::Init(std::vector<std::wstring> inputFiles, mfxU32 fourCC) {
    Close();
    if (fourCC != MFX_FOURCC_NV12 && fourCC != MFX_FOURCC_YV12 && fourCC != MFX_FOURCC_YUY2 &&
        fourCC != MFX_FOURCC_RGB4 && fourCC != MFX_FOURCC_BGR4 && fourCC != MFX_FOURCC_P010)
        return MFX_ERR_UNSUPPORTED;
    if (inputFiles.empty()) return MFX_ERR_UNSUPPORTED;

    for (const std::wstring& name : inputFiles) {
        FILE* file = OpenInput(name);
        if (file == nullptr) {
            // The error text keeps its line; the console says which input and why.
            const int error = errno;
            platform::ConsolePrintf(L"ERROR: Cannot open input file %ls: %s\n", name.c_str(), std::strerror(error));
        }
        MSDK_RETURN_ON_NULL(kInit, file, "f", MFX_ERR_NULL_PTR);
        m_fInputs.push_back(file);
        if (std::optional<FileIdentity> identity = FileIdentity::Of(fileno(file), name))
            m_Files.push_back(std::move(*identity));
        // Without a buffer of its own the stream reads 4 KiB at a time (glibc ignores a
        // size given without one); a stream that cannot take it keeps its default buffer.
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[kFileBuffer]);
        if (buffer && std::setvbuf(file, buffer.get(), _IOFBF, kFileBuffer) == 0) m_buffers.push_back(std::move(buffer));
    }
    m_nFileFourCC = fourCC;
    m_bInited = true;
    return MFX_ERR_NONE;
}

mfxU8* CSmplYUVReader::Scratch(size_t bytes) {
    if (bytes == 0) bytes = 1;
    if (bytes > m_scratchBytes) {
        m_scratch.reset(new (std::nothrow) mfxU8[bytes]);
        m_scratchBytes = m_scratch ? bytes : 0;
    }
    return m_scratch.get();
}

bool CSmplYUVReader::ReadRows(FILE* file, mfxU8* base, size_t pitch, mfxU32 rows, size_t rowBytes) {
    const size_t bytes = static_cast<size_t>(rows) * rowBytes;
    if (pitch == rowBytes) return std::fread(base, 1, bytes, file) == bytes;
    mfxU8* block = Scratch(bytes);
    if (block == nullptr) {  // no memory for the block: row by row
        for (mfxU32 i = 0; i < rows; ++i)
            if (std::fread(base + static_cast<size_t>(i) * pitch, 1, rowBytes, file) != rowBytes) return false;
        return true;
    }
    const size_t got = std::fread(block, 1, bytes, file);
    // What a read row by row leaves: the whole rows, then the part of the row the file ended in.
    size_t i = 0;
    for (; (i + 1) * rowBytes <= got; ++i) std::memcpy(base + i * pitch, block + i * rowBytes, rowBytes);
    if (i < rows && got > i * rowBytes) std::memcpy(base + i * pitch, block + i * rowBytes, got - i * rowBytes);
    return got == bytes;
}

mfxStatus CSmplYUVReader::ReadPlanarChroma(FILE* file, mfxU8* chroma, size_t pitch, mfxU32 w2, mfxU32 h2) {
    const size_t plane = static_cast<size_t>(w2) * h2;
    mfxU8* block = Scratch(2 * plane);
    if (block == nullptr) {  // no memory for the block: row by row
        mfxU8 row[kChromaRowBuffer];
        for (size_t component = 0; component < 2; ++component) {  // U rows, then V rows
            for (mfxU32 i = 0; i < h2; ++i) {
                if (std::fread(row, 1, w2, file) != w2) return MFX_ERR_MORE_DATA;
                SpreadRows(row, 1, w2, chroma + static_cast<size_t>(i) * pitch + component, pitch);
            }
        }
        return MFX_ERR_NONE;
    }
    const size_t got = std::fread(block, 1, 2 * plane, file);
    if (got == 2 * plane) {
        libyuv::MergeUVPlane(block, static_cast<int>(w2), block + plane, static_cast<int>(w2), chroma,
                             static_cast<int>(pitch), static_cast<int>(w2), static_cast<int>(h2));
        return MFX_ERR_NONE;
    }
    // The file ended: the whole rows read go in, as row by row (the U rows, then the V rows).
    const size_t uRows = std::min<size_t>(h2, got / std::max<mfxU32>(w2, 1));
    const size_t vRows = got > plane ? (got - plane) / std::max<mfxU32>(w2, 1) : 0;
    SpreadRows(block, uRows, w2, chroma, pitch);
    SpreadRows(block + plane, vRows, w2, chroma + 1, pitch);
    return MFX_ERR_MORE_DATA;
}

void CSmplYUVReader::Reset() {
    for (FILE* file : m_fInputs) std::fseek(file, 0, SEEK_SET);
}

mfxStatus CSmplYUVReader::LoadNextFrame(mfxFrameSurface1* pSurface) {
    MSDK_RETURN_ON_VALUE(kLoad, false, "false", m_bInited, "m_bInited", MFX_ERR_NOT_INITIALIZED);
    MSDK_RETURN_ON_NULL(kLoad, pSurface, "pSurface", MFX_ERR_NULL_PTR);

    const mfxFrameInfo& info = pSurface->Info;
    const mfxFrameData& data = pSurface->Data;
    const mfxU16 view = info.FrameId.ViewId;
    if (view >= m_fInputs.size()) return MFX_ERR_UNSUPPORTED;
    FILE* file = m_fInputs[view];

    const bool cropped = info.CropW != 0 && info.CropH != 0;
    const mfxU32 w = cropped ? info.CropW : info.Width;
    const mfxU32 h = cropped ? info.CropH : info.Height;
    const mfxU32 surfaceFourCC = info.FourCC;
    const size_t pitch = data.Pitch;
    const size_t cropX = info.CropX, cropY = info.CropY;

    if (IsPacked(surfaceFourCC)) {
        size_t pixelBytes = 0;
        if (m_nFileFourCC == MFX_FOURCC_YUY2 && surfaceFourCC == MFX_FOURCC_YUY2)
            pixelBytes = 2;
        else if (IsRgb(m_nFileFourCC) && IsRgb(surfaceFourCC))
            pixelBytes = 4;
        else
            return MFX_ERR_UNSUPPORTED;  // the rows would not match
        const size_t rowBytes = pixelBytes * w;
        if (pitch < rowBytes) return MFX_ERR_UNSUPPORTED;
        mfxU8* base = PackedBase(data, pixelBytes == 4) + cropX * pixelBytes + cropY * pitch;
        return ReadRows(file, base, pitch, h, rowBytes) ? MFX_ERR_NONE : MFX_ERR_MORE_DATA;
    }

    if (surfaceFourCC != MFX_FOURCC_NV12 && surfaceFourCC != MFX_FOURCC_YV12 && surfaceFourCC != MFX_FOURCC_P010)
        return MFX_ERR_NONE;  // a surface this reader does not fill

    // Files of another row size than the surface's are refused before anything is read.
    if ((m_nFileFourCC == MFX_FOURCC_NV12 && surfaceFourCC != MFX_FOURCC_NV12) ||
        (m_nFileFourCC == MFX_FOURCC_P010 && surfaceFourCC != MFX_FOURCC_P010))
        return MFX_ERR_UNSUPPORTED;

    const size_t unit = surfaceFourCC == MFX_FOURCC_P010 ? 2 : 1;
    mfxU8* luma = data.Y + cropX * unit + cropY * pitch;
    if (!ReadRows(file, luma, pitch, h, w * unit)) return MFX_ERR_MORE_DATA;

    const mfxU32 h2 = h / 2;
    if (m_nFileFourCC == MFX_FOURCC_NV12 || m_nFileFourCC == MFX_FOURCC_P010) {
        mfxU8* chroma = data.UV + cropX * unit + (cropY / 2) * pitch;
        return ReadRows(file, chroma, pitch, h2, w * unit) ? MFX_ERR_NONE : MFX_ERR_MORE_DATA;
    }
    if (m_nFileFourCC != MFX_FOURCC_YV12) return MFX_ERR_UNSUPPORTED;  // a packed file

    const mfxU32 w2 = w / 2;
    if (surfaceFourCC == MFX_FOURCC_NV12) {
        if (w2 > kChromaRowBuffer) return MFX_ERR_UNSUPPORTED;
        return ReadPlanarChroma(file, data.UV + cropX + (cropY / 2) * pitch, pitch, w2, h2);
    }
    if (surfaceFourCC == MFX_FOURCC_YV12) {
        const size_t pitch2 = pitch / 2;
        for (mfxU8* plane : {data.U, data.V}) {
            mfxU8* base = plane + cropX / 2 + (cropY / 2) * pitch2;
            if (!ReadRows(file, base, pitch2, h2, w2)) return MFX_ERR_MORE_DATA;
        }
        return MFX_ERR_NONE;
    }
    return MFX_ERR_UNSUPPORTED;  // YV12 into P010
}
