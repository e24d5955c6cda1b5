// The VA frame allocator against the project's VA driver through the real libva: surfaces
// of every FourCC it makes, Lock and Unlock through a derived image or, where deriving is
// refused, through an image copy (what is written through the lock is in the surface,
// read back with an image of the test's own), GetHDL's VASurfaceID*, the refusals, and
// nothing held after Free, Close or the destructor.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <va/va.h>

#include "VaTestDisplay.h"
#include "msdk/common/ErrorTextStream.h"
#include "msdk/common/VAAPIAllocatorParams.h"
#include "msdk/common/VAAPIFrameAllocator.h"
#include "support/VaRuntimeTest.h"

namespace {

// Both sizes are even, so the half-height chroma plane of the 4:2:0 formats has exactly 72 rows.
constexpr mfxU16 kWidth = 176;  // the driver's rows are 192 bytes apart: pitch and width differ
constexpr mfxU16 kHeight = 144;
constexpr mfxU16 kFrames = 3;

// A plane as the test writes it: `rowBytes` bytes in each of `rows` rows.
struct Plane {
    // Bytes, not pixels: 176 for NV12, 352 for P010 and YUY2, 704 for RGB4. The padding between
    // rowBytes and the pitch is neither written nor compared.
    size_t rowBytes;
    int rows;
};

// The order of `planes` has to match both the pointers from PlaneStarts and the plane order of the
// VA image, because one index walks all three.
struct FourCCCase {
    const char* name;
    mfxU32 fourcc;
    unsigned vaFourcc;  // of the test's own image
    std::vector<Plane> planes;
    bool deriveRefused;  // the driver refuses vaDeriveImage: a copy
};
// GoogleTest finds this by argument-dependent lookup and prints the name in its messages instead
// of the bytes of the struct.
void PrintTo(const FourCCCase& c, std::ostream* out) { *out << c.name; }

// The byte expected at one place, cut to 8 bits: x=1, y=2, plane=1, seed=1 gives 7+26+50+3 = 86,
// and x=40 with the rest 0 gives 280, stored as 24. Each argument shifts the value, so a swapped
// plane, a wrong pitch or another frame's data shows up in the comparison.
uint8_t Pattern(size_t x, int y, size_t plane, int seed) {
    return static_cast<uint8_t>(x * 7 + static_cast<size_t>(y) * 13 + plane * 50 + static_cast<size_t>(seed) * 3);
}

// The start of each plane as Lock handed it out.
std::vector<mfxU8*> PlaneStarts(const FourCCCase& c, const mfxFrameData& data) {
    // RGB4 starts at B, its lowest address. A FourCC not listed gives an empty vector, which the
    // size check in the test stops on before indexing it.
    switch (c.fourcc) {
    case MFX_FOURCC_NV12:
    case MFX_FOURCC_P010: return {data.Y, data.U};
    case MFX_FOURCC_YUY2: return {data.Y};
    case MFX_FOURCC_RGB4: return {data.B};
    default: return {};
    }
}

// Gives each test a fresh display and an allocator initialised on it, with short wrappers for the
// allocator's calls. The display has to outlive the allocator, whose surfaces live on it.
class VaFrameAllocatorTest : public vatest::VaRuntimeTest {
protected:
    void SetUp() override {
        VaRuntimeTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // set-up would go on without its runtime.
        if (HasFatalFailure()) return;
        display_ = std::make_unique<VaTestDisplay>();
        ASSERT_EQ(display_->Error(), "");
        allocator_ = std::make_unique<VAAPIFrameAllocator>();
        VAAPIAllocatorParams params;
        params.m_dpy = display_->Display();
        ASSERT_EQ(allocator_->Init(&params), MFX_ERR_NONE);
    }
    void TearDown() override {
        // The allocator goes first, while the display its surfaces belong to still exists.
        // Resetting an empty pointer does nothing, so this also holds after a SetUp that stopped
        // early or a test that destroyed the allocator itself.
        allocator_.reset();
        display_.reset();
        VaRuntimeTest::TearDown();
    }

    // The default type asks for external frames in video memory; tests pass another type for
    // system memory or internal frames.
    static mfxFrameAllocRequest Request(mfxU32 fourcc, mfxU16 type = MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET |
                                                                       MFX_MEMTYPE_FROM_ENCODE |
                                                                       MFX_MEMTYPE_EXTERNAL_FRAME) {
        mfxFrameAllocRequest request{};
        request.Type = type;
        request.NumFrameMin = request.NumFrameSuggested = kFrames;
        request.Info.FourCC = fourcc;
        request.Info.Width = kWidth;
        request.Info.Height = kHeight;
        request.Info.CropW = kWidth;
        request.Info.CropH = kHeight;
        // Every FourCC other than YUY2 and RGB4 falls through to 4:2:0, including the ones that
        // the refusal test asks for.
        request.Info.ChromaFormat = fourcc == MFX_FOURCC_YUY2   ? MFX_CHROMAFORMAT_YUV422
                                    : fourcc == MFX_FOURCC_RGB4 ? MFX_CHROMAFORMAT_YUV444
                                                                : MFX_CHROMAFORMAT_YUV420;
        return request;
    }

    // These wrappers call through the allocator's own entry points with pthis as the first
    // argument, the way the Media SDK runtime calls an mfxFrameAllocator.
    mfxStatus Alloc(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) {
        return allocator_->Alloc(allocator_->pthis, request, response);
    }
    mfxStatus Lock(mfxMemId id, mfxFrameData* data) { return allocator_->Lock(allocator_->pthis, id, data); }
    mfxStatus Unlock(mfxMemId id, mfxFrameData* data) { return allocator_->Unlock(allocator_->pthis, id, data); }
    mfxStatus GetHDL(mfxMemId id, mfxHDL* handle) { return allocator_->GetHDL(allocator_->pthis, id, handle); }
    mfxStatus Free(mfxFrameAllocResponse* response) { return allocator_->Free(allocator_->pthis, response); }

    // The surface's planes as an image of the test's own reads them (vaGetImage).
    std::vector<std::vector<uint8_t>> ReadSurface(const FourCCCase& c, VASurfaceID surface) {
        std::vector<std::vector<uint8_t>> planes;
        VAImageFormat format{};
        format.fourcc = c.vaFourcc;
        format.byte_order = VA_LSB_FIRST;
        VAImage image{};
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(vaCreateImage(display_->Display(), &format, kWidth, kHeight, &image), VA_STATUS_SUCCESS);
        // This call is counted by the driver too, so each ReadSurface adds one to VAD_GET_IMAGE.
        EXPECT_EQ(vaGetImage(display_->Display(), surface, 0, 0, kWidth, kHeight, image.image_id), VA_STATUS_SUCCESS);
        void* mapped = nullptr;
        EXPECT_EQ(vaMapBuffer(display_->Display(), image.buf, &mapped), VA_STATUS_SUCCESS);
        // If mapping failed, the result stays empty and the comparison with Expected fails,
        // instead of the test reading through a null pointer.
        if (mapped != nullptr) {
            for (size_t p = 0; p < c.planes.size(); ++p) {
                std::vector<uint8_t> bytes;
                for (int y = 0; y < c.planes[p].rows; ++y) {
                    // Rows are found by the image's own offset and pitch, not by rowBytes: at a
                    // pitch of 192, row 2 starts 384 bytes after the plane's offset.
                    const uint8_t* row =
                        static_cast<uint8_t*>(mapped) + image.offsets[p] + size_t{image.pitches[p]} * y;
                    bytes.insert(bytes.end(), row, row + c.planes[p].rowBytes);
                }
                planes.push_back(bytes);
            }
            vaUnmapBuffer(display_->Display(), image.buf);
        }
        vaDestroyImage(display_->Display(), image.image_id);
        return planes;
    }

    // Lays the pattern out just as ReadSurface returns it, rows packed without padding, so the two
    // compare directly. For NV12 that is 176*144 = 25344 bytes and then 176*72 = 12672.
    static std::vector<std::vector<uint8_t>> Expected(const FourCCCase& c, int seed) {
        std::vector<std::vector<uint8_t>> planes;
        for (size_t p = 0; p < c.planes.size(); ++p) {
            std::vector<uint8_t> bytes;
            for (int y = 0; y < c.planes[p].rows; ++y)
                for (size_t x = 0; x < c.planes[p].rowBytes; ++x) bytes.push_back(Pattern(x, y, p, seed));
            planes.push_back(bytes);
        }
        return planes;
    }

    // Declared before allocator_, so that member destruction, which runs in reverse, also drops
    // the allocator first.
    std::unique_ptr<VaTestDisplay> display_;
    std::unique_ptr<VAAPIFrameAllocator> allocator_;
};

class VaFrameAllocatorFourCC : public VaFrameAllocatorTest, public ::testing::WithParamInterface<FourCCCase> {};

// All frames are written first and read back only afterwards, so a lock that wrote into another
// frame's surface would be noticed.
TEST_P(VaFrameAllocatorFourCC, LockWritesIntoTheSurfaceAndGetHdlGivesItsId) {
    const FourCCCase& c = GetParam();
    if (c.deriveRefused) {
        // Has to be set before the first Lock, and has to hold for every frame: the count of three
        // vaPutImage calls below depends on each derive being refused.
        vad_fail(VAD_DERIVE_IMAGE, 1, 0, VA_STATUS_ERROR_OPERATION_FAILED);
    }
    mfxFrameAllocRequest request = Request(c.fourcc);
    mfxFrameAllocResponse response{};
    ASSERT_EQ(Alloc(&request, &response), MFX_ERR_NONE);
    ASSERT_EQ(response.NumFrameActual, kFrames);
    EXPECT_EQ(vad_counters().surfaces, kFrames);

    std::vector<VASurfaceID> ids;
    for (mfxU16 i = 0; i < kFrames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        // The handle is the VASurfaceID* the runtime reads, and the memory id reads the same.
        mfxHDL handle = nullptr;
        ASSERT_EQ(GetHDL(response.mids[i], &handle), MFX_ERR_NONE);
        ASSERT_NE(handle, nullptr);
        const VASurfaceID id = *static_cast<VASurfaceID*>(handle);
        EXPECT_EQ(id, *static_cast<VASurfaceID*>(response.mids[i]));
        VASurfaceStatus status{};
        // The query shows that the id names a live surface on this display, not just some number
        // behind the pointer.
        EXPECT_EQ(vaQuerySurfaceStatus(display_->Display(), id, &status), VA_STATUS_SUCCESS);
        for (VASurfaceID other : ids) EXPECT_NE(other, id);
        ids.push_back(id);

        // Written through the lock, at its pitch.
        mfxFrameData data{};
        ASSERT_EQ(Lock(response.mids[i], &data), MFX_ERR_NONE);
        // The pitch is split into two 16-bit halves: 192 is high 0 and low 192, while 65536 would
        // be high 1 and low 0.
        const size_t pitch = size_t{data.PitchHigh} << 16 | data.PitchLow;
        const std::vector<mfxU8*> starts = PlaneStarts(c, data);
        ASSERT_EQ(starts.size(), c.planes.size());
        // The one pitch serves all planes, so the interleaved chroma rows are as far apart as the
        // luma rows.
        for (size_t p = 0; p < c.planes.size(); ++p) {
            ASSERT_NE(starts[p], nullptr);
            // A pitch below the row length would make the rows overlap, and later writes would
            // destroy earlier ones.
            ASSERT_GE(pitch, c.planes[p].rowBytes);
            // At a pitch of 192, the byte x=5 in row 2 lies 2*192+5 = 389 bytes after the plane's
            // start. The frame number is the seed, so the frames differ.
            for (int y = 0; y < c.planes[p].rows; ++y)
                for (size_t x = 0; x < c.planes[p].rowBytes; ++x) starts[p][pitch * y + x] = Pattern(x, y, p, i);
        }
        // U and V bytes alternate in one plane, so V starts one byte after U.
        if (c.fourcc == MFX_FOURCC_NV12) {
            EXPECT_EQ(data.V, data.U + 1);
        }
        // The same interleaving with two-byte samples, which puts V two bytes after U.
        if (c.fourcc == MFX_FOURCC_P010) {
            EXPECT_EQ(data.V, data.U + 2);
        }
        // The packed order is Y, U, Y, V, so the first U follows the first Y.
        if (c.fourcc == MFX_FOURCC_YUY2) {
            EXPECT_EQ(data.U, data.Y + 1);
        }
        if (c.fourcc == MFX_FOURCC_RGB4) {
            EXPECT_EQ(data.G, data.B + 1);
            EXPECT_EQ(data.R, data.B + 2);
            EXPECT_EQ(data.A, data.B + 3);
        }
        // The refused Lock gets the same `data`, and must leave the first mapping in place for the
        // Unlock below; the count of one mapped buffer confirms that no second one was made.
        EXPECT_EQ(Lock(response.mids[i], &data), MFX_ERR_LOCK_MEMORY) << "locked twice";
        EXPECT_EQ(vad_counters().mappedBuffers, 1);
        ASSERT_EQ(Unlock(response.mids[i], &data), MFX_ERR_NONE);
        // Unlock clears the pointers and the pitch, so the caller keeps no stale address into an
        // unmapped buffer.
        EXPECT_EQ(data.Y, nullptr);
        EXPECT_EQ(data.PitchLow, 0);
        EXPECT_EQ(Unlock(response.mids[i], &data), MFX_ERR_LOCK_MEMORY) << "unlocked twice";
        EXPECT_EQ(vad_counters().images, 0) << "the lock's image went at Unlock";
        EXPECT_EQ(vad_counters().mappedBuffers, 0);
    }
    // Each surface holds what was written into it, read independently of the allocator.
    for (mfxU16 i = 0; i < kFrames; ++i) EXPECT_EQ(ReadSurface(c, ids[i]), Expected(c, i)) << "surface " << i;
    // A copy is read at Lock and written back at Unlock; a derived image needs neither.
    EXPECT_EQ(vad_call_count(VAD_PUT_IMAGE), c.deriveRefused ? kFrames : 0);
    // Three of these calls come from ReadSurface itself, so the total is 6 for a copied case and 3
    // for a derived one.
    EXPECT_EQ(vad_call_count(VAD_GET_IMAGE), (c.deriveRefused ? kFrames : 0) + kFrames);

    ASSERT_EQ(Free(&response), MFX_ERR_NONE);
    EXPECT_EQ(vad_counters().surfaces, 0);
    mfxHDL handle = nullptr;
    EXPECT_EQ(GetHDL(response.mids, &handle), MFX_ERR_INVALID_HANDLE) << "a memory id after Free";
}

// Doubles each format into a derived and a copied case, eight in all. RGB4 is read back as
// VA_FOURCC_ARGB.
std::vector<FourCCCase> FourCCCases() {
    const std::vector<FourCCCase> formats = {
        {"NV12", MFX_FOURCC_NV12, VA_FOURCC_NV12, {{kWidth, kHeight}, {kWidth, kHeight / 2}}, false},
        {"P010", MFX_FOURCC_P010, VA_FOURCC_P010, {{kWidth * 2u, kHeight}, {kWidth * 2u, kHeight / 2}}, false},
        {"YUY2", MFX_FOURCC_YUY2, VA_FOURCC_YUY2, {{kWidth * 2u, kHeight}}, false},
        {"RGB4", MFX_FOURCC_RGB4, VA_FOURCC_ARGB, {{kWidth * 4u, kHeight}}, false},
    };
    std::vector<FourCCCase> cases;
    for (const FourCCCase& format : formats) {
        cases.push_back(format);
        FourCCCase copy = format;
        copy.deriveRefused = true;
        cases.push_back(copy);
    }
    return cases;
}

// The suffix keeps the names unique, which GoogleTest requires: NV12Derived and NV12Copied share
// one format name.
INSTANTIATE_TEST_SUITE_P(Formats, VaFrameAllocatorFourCC, ::testing::ValuesIn(FourCCCases()),
                         [](const ::testing::TestParamInfo<FourCCCase>& info) {
                             const FourCCCase& c = info.param;
                             return std::string(c.name) + (c.deriveRefused ? "Copied" : "Derived");
                         });

// ---- refusals ----

TEST_F(VaFrameAllocatorTest, RefusedSurfacesWriteALineAndHoldNothing) {
    // The failure is spent by the first Alloc, so the second one below reaches the driver
    // normally.
    vad_fail(VAD_CREATE_SURFACES2, 1, 1, VA_STATUS_ERROR_ALLOCATION_FAILED);
    mfxFrameAllocRequest request = Request(MFX_FOURCC_NV12);
    mfxFrameAllocResponse response{};
    EXPECT_EQ(Alloc(&request, &response), MFX_ERR_MEMORY_ALLOC);
    EXPECT_EQ(response.NumFrameActual, 0);
    EXPECT_EQ(vad_counters().surfaces, 0);
    // The whole text is compared, so a second error line would fail the test as well.
    EXPECT_EQ(vatest::ErrorText(),
              vatest::Line(MFX_ERR_MEMORY_ALLOC, "VAAPIFrameAllocator::AllocImpl",
                                            "vaCreateSurfaces(176 x 144, 3 surfaces) failed: resource allocation "
                                            "failed"));
    // The next request is served.
    ASSERT_EQ(Alloc(&request, &response), MFX_ERR_NONE);
    EXPECT_EQ(vad_counters().surfaces, kFrames);
    EXPECT_EQ(Free(&response), MFX_ERR_NONE);
}

TEST_F(VaFrameAllocatorTest, WhatItDoesNotMakeOrHoldIsRefused) {
    // A FourCC without a VA format, and one this driver has no surfaces for.
    for (mfxU32 fourcc : {static_cast<mfxU32>(MFX_FOURCC_P8), static_cast<mfxU32>(MFX_FOURCC_YV12)}) {
        mfxFrameAllocRequest request = Request(fourcc);
        mfxFrameAllocResponse response{};
        // Media SDK errors are negative and warnings positive, so this accepts any error but no
        // warning. The code is left open because the two formats are refused for different
        // reasons.
        EXPECT_LT(Alloc(&request, &response), MFX_ERR_NONE) << fourcc;
        EXPECT_EQ(vad_counters().surfaces, 0);
    }
    // A system-memory request is not its kind.
    mfxFrameAllocRequest system = Request(MFX_FOURCC_NV12, MFX_MEMTYPE_SYSTEM_MEMORY | MFX_MEMTYPE_FROM_ENCODE);
    mfxFrameAllocResponse response{};
    EXPECT_EQ(Alloc(&system, &response), MFX_ERR_UNSUPPORTED);

    // Ids it never handed out are neither locked nor resolved, nor dereferenced.
    VASurfaceID foreign = 7;
    mfxFrameData data{};
    mfxHDL handle = nullptr;
    EXPECT_EQ(Lock(&foreign, &data), MFX_ERR_LOCK_MEMORY);
    EXPECT_EQ(Unlock(&foreign, &data), MFX_ERR_LOCK_MEMORY);
    EXPECT_EQ(GetHDL(&foreign, &handle), MFX_ERR_INVALID_HANDLE);
    EXPECT_EQ(GetHDL(nullptr, &handle), MFX_ERR_INVALID_HANDLE);

    // A surface whose work cannot be waited for, and one whose image cannot be mapped,
    // stays unlocked.
    mfxFrameAllocRequest request = Request(MFX_FOURCC_NV12);
    ASSERT_EQ(Alloc(&request, &response), MFX_ERR_NONE);
    vad_fail(VAD_SYNC_SURFACE, 1, 1, VA_STATUS_ERROR_OPERATION_FAILED);
    EXPECT_EQ(Lock(response.mids[0], &data), MFX_ERR_LOCK_MEMORY);
    // The sync failure was used up by the Lock before, so this one gets as far as mapping.
    vad_fail(VAD_MAP_BUFFER, 1, 1, VA_STATUS_ERROR_OPERATION_FAILED);
    EXPECT_EQ(Lock(response.mids[0], &data), MFX_ERR_LOCK_MEMORY);
    // The image is obtained before it is mapped, so a failed mapping has to give it back.
    EXPECT_EQ(vad_counters().images, 0);
    // Succeeds only if the two failed attempts left no mark on the surface as locked; otherwise it
    // would be refused like a second Lock.
    EXPECT_EQ(Lock(response.mids[0], &data), MFX_ERR_NONE);
    EXPECT_EQ(Unlock(response.mids[0], &data), MFX_ERR_NONE);
    EXPECT_EQ(Free(&response), MFX_ERR_NONE);

    // Without a display there is nothing to make surfaces on.
    VAAPIFrameAllocator unset;
    // m_dpy is left as constructed. The allocator is then destroyed without a successful Init,
    // which its destructor has to cope with.
    VAAPIAllocatorParams none;
    EXPECT_EQ(unset.Init(&none), MFX_ERR_NOT_INITIALIZED);
    EXPECT_EQ(unset.Init(nullptr), MFX_ERR_NOT_INITIALIZED);
}

// The runtime's own requests (internal frames) are served as well, and whatever is still
// held or locked goes at Close and in the destructor.
TEST_F(VaFrameAllocatorTest, CloseAndTheDestructorReleaseEverything) {
    // Close has to come first, since the other pass destroys allocator_. The second pass also
    // allocates on the closed allocator without another Init, so Close must leave it able to serve
    // requests.
    for (const bool close : {true, false}) {
        SCOPED_TRACE(close ? "Close" : "destructor");
        mfxFrameAllocRequest external = Request(MFX_FOURCC_NV12);
        mfxFrameAllocRequest internal = Request(MFX_FOURCC_NV12, MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET |
                                                                     MFX_MEMTYPE_FROM_ENCODE |
                                                                     MFX_MEMTYPE_INTERNAL_FRAME);
        // NumFrameMin stays 3, yet two frames are expected, so the number made follows
        // NumFrameSuggested.
        internal.NumFrameSuggested = 2;
        mfxFrameAllocResponse first{}, second{};
        ASSERT_EQ(Alloc(&external, &first), MFX_ERR_NONE);
        ASSERT_EQ(Alloc(&internal, &second), MFX_ERR_NONE);
        EXPECT_EQ(second.NumFrameActual, 2);
        mfxHDL handle = nullptr;
        EXPECT_EQ(GetHDL(second.mids[1], &handle), MFX_ERR_NONE);
        mfxFrameData data{};
        // Left locked on purpose, and neither response is freed, so the release below has a mapped
        // image and 3+2 = 5 surfaces to clear.
        ASSERT_EQ(Lock(first.mids[0], &data), MFX_ERR_NONE);
        EXPECT_EQ(vad_counters().surfaces, kFrames + 2);
        EXPECT_EQ(vad_counters().mappedBuffers, 1);
        if (close) {
            EXPECT_EQ(allocator_->Close(), MFX_ERR_NONE);
        } else {
            allocator_.reset();
        }
        // Taken while display_ is still open, so the zeros are the allocator's own work and not an
        // effect of closing the display.
        const VadCounters held = vad_counters();
        EXPECT_EQ(held.surfaces, 0);
        EXPECT_EQ(held.images, 0);
        EXPECT_EQ(held.mappedBuffers, 0);
        EXPECT_EQ(held.buffers, 0);
    }
}

}  // namespace
