// The project's VA driver through libva, without the Media SDK runtime: what it offers,
// configs, surfaces and images of each format, buffers, a picture coded by hand (packed
// headers kept, I_PCM slices that decode to the input), scripted failures, the calls it
// does not serve, and what vaTerminate finds left. No runtime is loaded: the run of each
// runtime (tests/support/VaRuntimeTest.h) runs the same, in that run's environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <va/va.h>
#include <va/va_drmcommon.h>
#include <va/va_enc_h264.h>

#include "DrmNodeControl.h"
#include "VaDriverControl.h"
#include "VaTestDisplay.h"
#include "support/H264BitWriter.h"
#include "support/MediaFile.h"
#include "support/VaRuntimeTest.h"

namespace {

// Fixture that gives each test a freshly reset driver and an initialised display. TearDown closes
// the display and then reads the driver's counters, so a test must destroy what it creates: an
// object still alive at vaTerminate is counted as abandoned and fails the test.
class VaDriver : public ::testing::Test {
protected:
    void SetUp() override {
        // Both resets run before the display opens, because opening and initialising it already go
        // through the node and the driver. ScriptedFailuresAreCountedAndLogged also ends with the
        // encode entrypoint switched off, and nothing but this reset stands between that and the
        // next test.
        drmnode_reset();
        vad_reset();
        display_ = std::make_unique<VaTestDisplay>();
        // A fatal failure here makes googletest skip the test body but still run TearDown, so the
        // counters are checked in that case too.
        ASSERT_EQ(display_->Error(), "");
        // A borrowed handle: display_ owns it, and it must not be used after Terminate() or once
        // display_ is reset.
        dpy_ = display_->Display();
    }
    void TearDown() override {
        // Destroying the wrapper runs vaTerminate, so it has to come before the counters are read.
        // After a test that called Terminate() itself this does nothing more, as the wrapper has
        // already cleared its handle and descriptor.
        display_.reset();
        const VadCounters counters = vad_counters();
        EXPECT_EQ(counters.drivers, 0);
        // The live counts below are zero even after a leak, since vaTerminate frees what is left.
        // This count is the one that shows it.
        EXPECT_EQ(counters.abandoned, 0);
        EXPECT_EQ(counters.surfaces + counters.buffers + counters.configs + counters.contexts + counters.images, 0);
    }

    // Makes a slice encoder config whose RT format fits the profile: 10 bits for HEVC Main10,
    // 8-bit 4:2:0 for the others. The caller destroys it. It checks with EXPECT because
    // googletest's ASSERT macros need a function that returns void, so after a failure the caller
    // carries on with whatever id is left.
    VAConfigID MakeConfig(VAProfile profile) {
        VAConfigAttrib format{VAConfigAttribRTFormat, VA_RT_FORMAT_YUV420};
        if (profile == VAProfileHEVCMain10) format.value = VA_RT_FORMAT_YUV420_10;
        VAConfigID config = VA_INVALID_ID;
        EXPECT_EQ(vaCreateConfig(dpy_, profile, VAEntrypointEncSlice, &format, 1, &config), VA_STATUS_SUCCESS);
        return config;
    }

    // Makes one surface with an explicit pixel format. The fourcc must belong to rtFormat, or the
    // driver refuses the pair (see RefusesSurfacesItCannotMake). A failure is reported without
    // stopping the test, so callers that depend on the id check it themselves.
    VASurfaceID MakeSurface(uint32_t fourcc, unsigned rtFormat, unsigned width, unsigned height) {
        VASurfaceAttrib attribute{};
        attribute.type = VASurfaceAttribPixelFormat;
        attribute.flags = VA_SURFACE_ATTRIB_SETTABLE;
        attribute.value.type = VAGenericValueTypeInteger;
        // The attribute's integer field is signed, so the fourcc goes in through a cast.
        // SurfaceAttributesListTheFormatsOfTheConfig casts it back the same way.
        attribute.value.value.i = static_cast<int>(fourcc);
        VASurfaceID surface = VA_INVALID_SURFACE;
        EXPECT_EQ(vaCreateSurfaces(dpy_, rtFormat, width, height, &surface, 1, &attribute, 1), VA_STATUS_SUCCESS);
        return surface;
    }

    // Held by pointer so that SetUp can create it after the resets and TearDown can destroy it
    // before reading the counters.
    std::unique_ptr<VaTestDisplay> display_;
    VADisplay dpy_ = nullptr;
};

// ---- what the driver offers ----

TEST_F(VaDriver, OffersTheEncodeProfilesWithTheSliceEncoderOnly) {
    // The query takes no array size, so the array must hold the maximum the driver announces. It
    // is cut to the returned count afterwards.
    std::vector<VAProfile> profiles(static_cast<size_t>(vaMaxNumProfiles(dpy_)));
    int count = 0;
    ASSERT_EQ(vaQueryConfigProfiles(dpy_, profiles.data(), &count), VA_STATUS_SUCCESS);
    profiles.resize(static_cast<size_t>(count));
    // Comparing whole vectors checks the order and the absence of further profiles as well.
    EXPECT_EQ(profiles, (std::vector<VAProfile>{VAProfileH264ConstrainedBaseline, VAProfileH264Main, VAProfileH264High,
                                                VAProfileHEVCMain, VAProfileHEVCMain10}));
    for (const VAProfile profile : profiles) {
        std::vector<VAEntrypoint> entrypoints(static_cast<size_t>(vaMaxNumEntrypoints(dpy_)));
        int entrypointCount = 0;
        ASSERT_EQ(vaQueryConfigEntrypoints(dpy_, profile, entrypoints.data(), &entrypointCount), VA_STATUS_SUCCESS);
        // Fatal, because the next line reads the first entry, which means something only if one
        // was written.
        ASSERT_EQ(entrypointCount, 1);
        EXPECT_EQ(entrypoints[0], VAEntrypointEncSlice);
    }
    // One variable is enough room here, as the query is expected to fail on the profile.
    VAEntrypoint entrypoint;
    EXPECT_EQ(vaQueryConfigEntrypoints(dpy_, VAProfileVP9Profile0, &entrypoint, &count),
              VA_STATUS_ERROR_UNSUPPORTED_PROFILE);
    const char* vendor = vaQueryVendorString(dpy_);
    ASSERT_NE(vendor, nullptr);
    EXPECT_NE(std::strstr(vendor, "Tovimar"), nullptr);
}

// One attribute query and its exact answer. The name becomes the suffix of the test's name, so it
// must be unique and made of letters, digits or underscores.
struct AttributeCase {
    const char* name;
    VAProfile profile;
    VAConfigAttribType type;
    uint32_t value;
};
// Found by googletest through argument-dependent lookup, so a failing case prints its name instead
// of the bytes of the struct.
void PrintTo(const AttributeCase& c, std::ostream* out) { *out << c.name; }

// Deriving from VaDriver makes its SetUp and TearDown run for each case, so the list of queried
// attributes starts anew each time.
class VaDriverAttributes : public VaDriver, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(VaDriverAttributes, AnswersTheConfigAttributes) {
    const AttributeCase& c = GetParam();
    VAConfigAttrib attribute{c.type, 0};
    ASSERT_EQ(vaGetConfigAttributes(dpy_, c.profile, VAEntrypointEncSlice, &attribute, 1), VA_STATUS_SUCCESS);
    EXPECT_EQ(attribute.value, c.value);
    // Starts as a value that no case queries, so an entry that was not written cannot pass the
    // comparison below.
    VAConfigAttribType noted = VAConfigAttribTypeMax;
    // Exactly one attribute is noted because the test makes a single query and creates no config.
    ASSERT_EQ(vad_queried_attributes(&noted, 1), 1);
    EXPECT_EQ(noted, c.type);
}

// MaxRefFrames packs two counts into one word: 4 in the low 16 bits for list 0 and 2 in the high
// 16 bits for list 1, which makes 0x20004. For Roi and HevcFeatures the query itself still
// succeeds, and only the value says that the attribute is not supported.
INSTANTIATE_TEST_SUITE_P(
    Types, VaDriverAttributes,
    ::testing::Values(
        AttributeCase{"RtFormatH264", VAProfileH264High, VAConfigAttribRTFormat, VA_RT_FORMAT_YUV420},
        AttributeCase{"RtFormatMain10", VAProfileHEVCMain10, VAConfigAttribRTFormat, VA_RT_FORMAT_YUV420_10},
        AttributeCase{"RateControl", VAProfileH264Main, VAConfigAttribRateControl,
                      VA_RC_CQP | VA_RC_CBR | VA_RC_VBR | VA_RC_MB | VA_RC_ICQ | VA_RC_QVBR | VA_RC_AVBR},
        AttributeCase{"PackedHeaders", VAProfileHEVCMain, VAConfigAttribEncPackedHeaders,
                      VA_ENC_PACKED_HEADER_SEQUENCE | VA_ENC_PACKED_HEADER_PICTURE | VA_ENC_PACKED_HEADER_SLICE |
                          VA_ENC_PACKED_HEADER_MISC | VA_ENC_PACKED_HEADER_RAW_DATA},
        AttributeCase{"Interlaced", VAProfileH264High, VAConfigAttribEncInterlaced, VA_ENC_INTERLACED_NONE},
        AttributeCase{"MaxRefFrames", VAProfileH264High, VAConfigAttribEncMaxRefFrames, 4u | (2u << 16)},
        AttributeCase{"MaxSlices", VAProfileHEVCMain, VAConfigAttribEncMaxSlices, 64},
        AttributeCase{"SliceStructure", VAProfileH264High, VAConfigAttribEncSliceStructure,
                      VA_ENC_SLICE_STRUCTURE_POWER_OF_TWO_ROWS | VA_ENC_SLICE_STRUCTURE_ARBITRARY_MACROBLOCKS |
                          VA_ENC_SLICE_STRUCTURE_ARBITRARY_ROWS},
        AttributeCase{"MaxWidthH264", VAProfileH264High, VAConfigAttribMaxPictureWidth, 4096},
        AttributeCase{"MaxHeightHevc", VAProfileHEVCMain, VAConfigAttribMaxPictureHeight, 8192},
        AttributeCase{"QualityRange", VAProfileH264High, VAConfigAttribEncQualityRange, 7},
        AttributeCase{"Quantization", VAProfileH264High, VAConfigAttribEncQuantization, 0},
        AttributeCase{"Roi", VAProfileH264High, VAConfigAttribEncROI, VA_ATTRIB_NOT_SUPPORTED},
        AttributeCase{"HevcFeatures", VAProfileHEVCMain, VAConfigAttribEncHEVCFeatures, VA_ATTRIB_NOT_SUPPORTED}),
    [](const ::testing::TestParamInfo<AttributeCase>& info) { return std::string(info.param.name); });

TEST_F(VaDriver, ConfigsKeepTheirAttributesAndRefuseWhatIsNotOffered) {
    VAConfigAttrib given[] = {{VAConfigAttribRTFormat, VA_RT_FORMAT_YUV420}, {VAConfigAttribRateControl, VA_RC_CBR}};
    VAConfigID config = VA_INVALID_ID;
    ASSERT_EQ(vaCreateConfig(dpy_, VAProfileH264High, VAEntrypointEncSlice, given, 2, &config), VA_STATUS_SUCCESS);
    // Sized by the driver's maximum, as the query is not told how much room there is.
    std::vector<VAConfigAttrib> kept(static_cast<size_t>(vaMaxNumConfigAttributes(dpy_)));
    // The profile and entrypoint start as values other than the expected ones, so a query that
    // left them untouched would fail the checks.
    VAProfile profile = VAProfileNone;
    VAEntrypoint entrypoint = VAEntrypointVLD;
    int count = 0;
    ASSERT_EQ(vaQueryConfigAttributes(dpy_, config, &profile, &entrypoint, kept.data(), &count), VA_STATUS_SUCCESS);
    EXPECT_EQ(profile, VAProfileH264High);
    EXPECT_EQ(entrypoint, VAEntrypointEncSlice);
    // Fatal, because the checks below index two entries. They also expect the attributes in the
    // order they were given.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(kept[0].value, static_cast<uint32_t>(VA_RT_FORMAT_YUV420));
    EXPECT_EQ(kept[1].value, static_cast<uint32_t>(VA_RC_CBR));
    EXPECT_EQ(vad_counters().configs, 1);
    EXPECT_EQ(vaDestroyConfig(dpy_, config), VA_STATUS_SUCCESS);
    // The id dies with the first call, so a second destroy must report it instead of succeeding
    // quietly.
    EXPECT_EQ(vaDestroyConfig(dpy_, config), VA_STATUS_ERROR_INVALID_CONFIG);

    // The same RT format is the right one for HEVC Main10, so it is the pairing with an H.264
    // profile that is refused.
    VAConfigAttrib tenBits{VAConfigAttribRTFormat, VA_RT_FORMAT_YUV420_10};
    EXPECT_EQ(vaCreateConfig(dpy_, VAProfileH264High, VAEntrypointEncSlice, &tenBits, 1, &config),
              VA_STATUS_ERROR_UNSUPPORTED_RT_FORMAT);
    // Asking about this attribute succeeds with VA_ATTRIB_NOT_SUPPORTED, as the Roi case above
    // shows, but passing it to a new config is an error.
    VAConfigAttrib roi{VAConfigAttribEncROI, 1};
    EXPECT_EQ(vaCreateConfig(dpy_, VAProfileH264High, VAEntrypointEncSlice, &roi, 1, &config),
              VA_STATUS_ERROR_ATTR_NOT_SUPPORTED);
    EXPECT_EQ(vaCreateConfig(dpy_, VAProfileH264High, VAEntrypointVLD, nullptr, 0, &config),
              VA_STATUS_ERROR_UNSUPPORTED_ENTRYPOINT);
    EXPECT_EQ(vaCreateConfig(dpy_, VAProfileAV1Profile0, VAEntrypointEncSlice, nullptr, 0, &config),
              VA_STATUS_ERROR_UNSUPPORTED_PROFILE);
    // The four refused creations must not leave a config behind.
    EXPECT_EQ(vad_counters().configs, 0);
}

// ---- surfaces and images ----

struct FormatCase {
    // Becomes the suffix of the test's name, like the name in AttributeCase.
    const char* name;
    uint32_t fourcc;
    // Has to be the RT format the fourcc belongs to, since both go into MakeSurface together.
    unsigned rtFormat;
    // Two for NV12 and P010, which keep luma and interleaved chroma apart, and one for the packed
    // formats.
    uint32_t planes;
    uint32_t pixelBytes;  // of the first plane
};
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

// Runs the fixture's SetUp and TearDown around each pixel format, so a leak is reported for the
// format that caused it.
class VaDriverFormats : public VaDriver, public ::testing::WithParamInterface<FormatCase> {};

// Fills a picture's bytes inside its planes' rows with a pattern of the position.
void Fill(const VAImage& image, uint8_t* data, uint32_t rowBytes, int seed) {
    for (uint32_t plane = 0; plane < image.num_planes; ++plane) {
        // The second plane has half the rows, rounded up: 46 rows of luma give 23 of chroma. Its
        // rows are as long in bytes as those of the first plane when the width is even, because
        // each pair of columns shares one U and one V. That is why one rowBytes serves both
        // planes.
        const uint32_t rows = plane == 0 ? image.height : (image.height + 1) / 2;
        // The cast keeps the low 8 bits of the sum. With seed 1, the byte at plane 1, row 2,
        // column 3 is 21 + 6 + 50 + 1 = 78. The padding between rowBytes and the pitch is left
        // alone.
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < rowBytes; ++x)
                data[image.offsets[plane] + y * image.pitches[plane] + x] = static_cast<uint8_t>(x * 7 + y * 3 + plane * 50 + seed);
    }
}

// Compares row by row because the two images may differ in pitch and offsets, and the padding
// after a row means nothing. The plane count and the height come from the first image, so both
// must have the same format and size.
bool SameRows(const VAImage& a, const uint8_t* aData, const VAImage& b, const uint8_t* bData, uint32_t rowBytes) {
    for (uint32_t plane = 0; plane < a.num_planes; ++plane) {
        const uint32_t rows = plane == 0 ? a.height : (a.height + 1) / 2;
        for (uint32_t y = 0; y < rows; ++y)
            if (std::memcmp(aData + a.offsets[plane] + y * a.pitches[plane], bData + b.offsets[plane] + y * b.pitches[plane],
                            rowBytes) != 0)
                return false;
    }
    return true;
}

TEST_P(VaDriverFormats, SurfacesAndImagesOfEachFormat) {
    const FormatCase& c = GetParam();
    // Neither size is a multiple of 16 or 64, so a pitch equal to the row length would fail the
    // alignment check, and the chroma plane gets an odd number of rows.
    constexpr unsigned kW = 70, kH = 46;
    const VASurfaceID surface = MakeSurface(c.fourcc, c.rtFormat, kW, kH);
    const VASurfaceID copy = MakeSurface(c.fourcc, c.rtFormat, kW, kH);
    // MakeSurface only reports its failures, so the test stops here if either surface is missing.
    ASSERT_NE(surface, VA_INVALID_SURFACE);
    ASSERT_NE(copy, VA_INVALID_SURFACE);
    // Gives 70 bytes for NV12, 140 for P010 and YUY2, and 280 for the 32-bit formats.
    const uint32_t rowBytes = kW * c.pixelBytes;

    // A derived image is the surface's own memory.
    VAImage derived{};
    ASSERT_EQ(vaDeriveImage(dpy_, surface, &derived), VA_STATUS_SUCCESS);
    EXPECT_EQ(derived.format.fourcc, c.fourcc);
    EXPECT_EQ(derived.width, kW);
    EXPECT_EQ(derived.height, kH);
    EXPECT_EQ(derived.num_planes, c.planes);
    for (uint32_t plane = 0; plane < c.planes; ++plane) {
        EXPECT_GE(derived.pitches[plane], rowBytes);
        // With the check above this puts the pitch at 128 or more for NV12's 70 bytes, and at 320
        // or more for the 280 bytes of a 32-bit row.
        EXPECT_EQ(derived.pitches[plane] % 64, 0u);
    }
    void* data = nullptr;
    // Stays mapped until the end of the test, since the two comparisons below read the original
    // picture through this pointer.
    ASSERT_EQ(vaMapBuffer(dpy_, derived.buf, &data), VA_STATUS_SUCCESS);
    EXPECT_EQ(vad_counters().mappedBuffers, 1);
    Fill(derived, static_cast<uint8_t*>(data), rowBytes, 1);

    // GetImage copies the surface into an image of its own, PutImage that image into
    // another surface.
    VAImageFormat format = derived.format;
    VAImage image{};
    ASSERT_EQ(vaCreateImage(dpy_, &format, kW, kH, &image), VA_STATUS_SUCCESS);
    // The pattern was written through a mapping that is still open. The copy sees it because the
    // derived image shares the surface's memory.
    ASSERT_EQ(vaGetImage(dpy_, surface, 0, 0, kW, kH, image.image_id), VA_STATUS_SUCCESS);
    void* imageData = nullptr;
    ASSERT_EQ(vaMapBuffer(dpy_, image.buf, &imageData), VA_STATUS_SUCCESS);
    EXPECT_TRUE(SameRows(derived, static_cast<uint8_t*>(data), image, static_cast<uint8_t*>(imageData), rowBytes));
    // The first rectangle is the source in the image, the second the target in the surface. They
    // have the same size because scaling is refused, as checked below.
    ASSERT_EQ(vaPutImage(dpy_, copy, image.image_id, 0, 0, kW, kH, 0, 0, kW, kH), VA_STATUS_SUCCESS);
    VAImage copied{};
    ASSERT_EQ(vaDeriveImage(dpy_, copy, &copied), VA_STATUS_SUCCESS);
    void* copiedData = nullptr;
    ASSERT_EQ(vaMapBuffer(dpy_, copied.buf, &copiedData), VA_STATUS_SUCCESS);
    // The pattern has now gone from the surface to the image and on to the second surface, and is
    // compared with the first mapping.
    EXPECT_TRUE(SameRows(derived, static_cast<uint8_t*>(data), copied, static_cast<uint8_t*>(copiedData), rowBytes));

    // Regions outside, scaling and other formats are refused.
    EXPECT_EQ(vaGetImage(dpy_, surface, 2, 0, kW, kH, image.image_id), VA_STATUS_ERROR_INVALID_PARAMETER);
    // Asks for 70 x 46 to be put into 35 x 23, which would need scaling.
    EXPECT_EQ(vaPutImage(dpy_, copy, image.image_id, 0, 0, kW, kH, 0, 0, kW / 2, kH / 2), VA_STATUS_ERROR_UNIMPLEMENTED);
    VAImageFormat other{};
    // Picks a format that differs from the case's own: ARGB for NV12, and NV12 for the rest.
    other.fourcc = c.fourcc == VA_FOURCC_NV12 ? VA_FOURCC_ARGB : VA_FOURCC_NV12;
    VAImage otherImage{};
    ASSERT_EQ(vaCreateImage(dpy_, &other, kW, kH, &otherImage), VA_STATUS_SUCCESS);
    EXPECT_EQ(vaGetImage(dpy_, surface, 0, 0, kW, kH, otherImage.image_id), VA_STATUS_ERROR_INVALID_IMAGE_FORMAT);
    // Two derived images and two created ones. The refused calls add none.
    EXPECT_EQ(vad_counters().images, 4);

    EXPECT_EQ(vaUnmapBuffer(dpy_, derived.buf), VA_STATUS_SUCCESS);
    EXPECT_EQ(vaUnmapBuffer(dpy_, image.buf), VA_STATUS_SUCCESS);
    EXPECT_EQ(vaUnmapBuffer(dpy_, copied.buf), VA_STATUS_SUCCESS);
    // An image's buffer goes with the image.
    EXPECT_EQ(vaDestroyBuffer(dpy_, image.buf), VA_STATUS_ERROR_INVALID_BUFFER);
    // The derived images go before the surfaces whose memory they show.
    for (const VAImageID id : {derived.image_id, image.image_id, copied.image_id, otherImage.image_id})
        EXPECT_EQ(vaDestroyImage(dpy_, id), VA_STATUS_SUCCESS);
    VASurfaceID surfaces[] = {surface, copy};
    EXPECT_EQ(vaDestroySurfaces(dpy_, surfaces, 2), VA_STATUS_SUCCESS);
    // Read while the display is still open, so the zeros come from the destroy calls and not from
    // vaTerminate.
    const VadCounters counters = vad_counters();
    EXPECT_EQ(counters.images + counters.buffers + counters.surfaces + counters.mappedBuffers, 0);
}

// The last two numbers of a case are the plane count and the bytes per pixel of the first plane.
// P010 has 2 because it stores each 10-bit sample in 16 bits.
INSTANTIATE_TEST_SUITE_P(
    Fourccs, VaDriverFormats,
    ::testing::Values(FormatCase{"Nv12", VA_FOURCC_NV12, VA_RT_FORMAT_YUV420, 2, 1},
                      FormatCase{"P010", VA_FOURCC_P010, VA_RT_FORMAT_YUV420_10, 2, 2},
                      FormatCase{"Yuy2", VA_FOURCC_YUY2, VA_RT_FORMAT_YUV422, 1, 2},
                      FormatCase{"Argb", VA_FOURCC_ARGB, VA_RT_FORMAT_RGB32, 1, 4},
                      FormatCase{"Bgra", VA_FOURCC_BGRA, VA_RT_FORMAT_RGB32, 1, 4},
                      FormatCase{"Xrgb", VA_FOURCC_XRGB, VA_RT_FORMAT_RGB32, 1, 4}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// Calls vaCreateSurfaces directly, as MakeSurface would pass a pixel format. The choice of the
// driver is then read from a derived image.
TEST_F(VaDriver, SurfacesWithoutAPixelFormatTakeTheFormatOfTheirRtFormat) {
    for (const auto& [rtFormat, fourcc] : std::vector<std::pair<unsigned, uint32_t>>{
             {VA_RT_FORMAT_YUV420, VA_FOURCC_NV12}, {VA_RT_FORMAT_YUV420_10, VA_FOURCC_P010},
             {VA_RT_FORMAT_YUV422, VA_FOURCC_YUY2}, {VA_RT_FORMAT_RGB32, VA_FOURCC_ARGB}}) {
        VASurfaceID surface = VA_INVALID_SURFACE;
        ASSERT_EQ(vaCreateSurfaces(dpy_, rtFormat, 64, 32, &surface, 1, nullptr, 0), VA_STATUS_SUCCESS);
        VAImage image{};
        ASSERT_EQ(vaDeriveImage(dpy_, surface, &image), VA_STATUS_SUCCESS);
        EXPECT_EQ(image.format.fourcc, fourcc);
        EXPECT_EQ(vaDestroyImage(dpy_, image.image_id), VA_STATUS_SUCCESS);
        EXPECT_EQ(vaDestroySurfaces(dpy_, &surface, 1), VA_STATUS_SUCCESS);
    }
}

TEST_F(VaDriver, RefusesSurfacesItCannotMake) {
    // One request with a single attribute. Where the RT format or the size is what should be
    // refused, the attribute is a usage hint of 0, so that it does not decide the outcome.
    struct Request {
        const char* name;
        unsigned rtFormat;
        unsigned width, height;
        VASurfaceAttribType type;
        int value;
        VAStatus expected;
    };
    // The two fourcc cases fail differently. YV12 is no format the driver knows, which is an image
    // format error, while NV12 is known but does not belong to RGB32, which is an RT format error.
    const Request requests[] = {
        {"prime memory", VA_RT_FORMAT_YUV420, 64, 64, VASurfaceAttribMemoryType,
         static_cast<int>(VA_SURFACE_ATTRIB_MEM_TYPE_DRM_PRIME_2), VA_STATUS_ERROR_UNSUPPORTED_MEMORY_TYPE},
        {"unknown fourcc", VA_RT_FORMAT_YUV420, 64, 64, VASurfaceAttribPixelFormat, static_cast<int>(VA_FOURCC_YV12),
         VA_STATUS_ERROR_INVALID_IMAGE_FORMAT},
        {"fourcc of another RT format", VA_RT_FORMAT_RGB32, 64, 64, VASurfaceAttribPixelFormat,
         static_cast<int>(VA_FOURCC_NV12), VA_STATUS_ERROR_UNSUPPORTED_RT_FORMAT},
        {"RT format without surfaces", VA_RT_FORMAT_YUV444, 64, 64, VASurfaceAttribUsageHint, 0,
         VA_STATUS_ERROR_INVALID_IMAGE_FORMAT},
        {"too wide", VA_RT_FORMAT_YUV420, 20000, 64, VASurfaceAttribUsageHint, 0,
         VA_STATUS_ERROR_RESOLUTION_NOT_SUPPORTED},
    };
    for (const Request& r : requests) {
        SCOPED_TRACE(r.name);
        VASurfaceAttrib attribute{};
        attribute.type = r.type;
        attribute.flags = VA_SURFACE_ATTRIB_SETTABLE;
        attribute.value.type = VAGenericValueTypeInteger;
        attribute.value.value.i = r.value;
        VASurfaceID surface = VA_INVALID_SURFACE;
        // Not fatal, so one wrong answer does not hide the requests after it. SCOPED_TRACE adds
        // the request's name to the message.
        EXPECT_EQ(vaCreateSurfaces(dpy_, r.rtFormat, r.width, r.height, &surface, 1, &attribute, 1), r.expected);
    }
    EXPECT_EQ(vad_counters().surfaces, 0);
    // No surface exists at this point, as the count above shows, so the driver cannot know this
    // id.
    VASurfaceID unknown = 0x04FFFFFF;
    EXPECT_EQ(vaDestroySurfaces(dpy_, &unknown, 1), VA_STATUS_ERROR_INVALID_SURFACE);
    EXPECT_EQ(vaSyncSurface(dpy_, unknown), VA_STATUS_ERROR_INVALID_SURFACE);
}

TEST_F(VaDriver, SurfaceAttributesListTheFormatsOfTheConfig) {
    for (const auto& [profile, fourcc] : std::vector<std::pair<VAProfile, uint32_t>>{
             {VAProfileH264High, VA_FOURCC_NV12}, {VAProfileHEVCMain10, VA_FOURCC_P010}}) {
        const VAConfigID config = MakeConfig(profile);
        unsigned count = 0;
        // With a null list the call only returns the count. The second call then fills an array of
        // that size.
        ASSERT_EQ(vaQuerySurfaceAttributes(dpy_, config, nullptr, &count), VA_STATUS_SUCCESS);
        std::vector<VASurfaceAttrib> attributes(count);
        ASSERT_EQ(vaQuerySurfaceAttributes(dpy_, config, attributes.data(), &count), VA_STATUS_SUCCESS);
        std::vector<uint32_t> formats;
        int maxWidth = 0;
        bool vaMemory = false;
        for (const VASurfaceAttrib& a : attributes) {
            if (a.type == VASurfaceAttribPixelFormat) formats.push_back(static_cast<uint32_t>(a.value.value.i));
            if (a.type == VASurfaceAttribMaxWidth) maxWidth = a.value.value.i;
            // The memory types form a bit mask, so the test looks at one bit and allows others
            // beside it.
            if (a.type == VASurfaceAttribMemoryType) vaMemory = (a.value.value.i & VA_SURFACE_ATTRIB_MEM_TYPE_VA) != 0;
        }
        // Fails on an additional format as well as on a wrong one: each config lists only the
        // format of its own RT format.
        EXPECT_EQ(formats, std::vector<uint32_t>{fourcc});
        EXPECT_EQ(maxWidth, 8192);
        EXPECT_TRUE(vaMemory);
        EXPECT_EQ(vaDestroyConfig(dpy_, config), VA_STATUS_SUCCESS);
    }
}

// ---- buffers ----

TEST_F(VaDriver, BuffersHoldTheirDataAndCodedBuffersMapAsSegments) {
    const VAConfigID config = MakeConfig(VAProfileH264High);
    const VASurfaceID surface = MakeSurface(VA_FOURCC_NV12, VA_RT_FORMAT_YUV420, 64, 64);
    VAContextID context = VA_INVALID_ID;
    // libva takes the render targets through a non-const pointer, hence the cast.
    ASSERT_EQ(vaCreateContext(dpy_, config, 64, 64, VA_PROGRESSIVE, const_cast<VASurfaceID*>(&surface), 1, &context),
              VA_STATUS_SUCCESS);

    const uint32_t values[4] = {1, 2, 3, 4};
    VABufferID parameters = VA_INVALID_ID;
    // The buffer serves as plain storage here: 4 elements of 4 bytes, 16 bytes in all, filled from
    // values at creation.
    ASSERT_EQ(vaCreateBuffer(dpy_, context, VAEncMiscParameterBufferType, sizeof values[0], 4,
                             const_cast<uint32_t*>(values), &parameters),
              VA_STATUS_SUCCESS);
    void* data = nullptr;
    ASSERT_EQ(vaMapBuffer(dpy_, parameters, &data), VA_STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(data, values, sizeof values), 0);
    // The pointer in data is still in use at this point, so the size must not change until the
    // buffer is unmapped.
    EXPECT_EQ(vaBufferSetNumElements(dpy_, parameters, 8), VA_STATUS_ERROR_INVALID_PARAMETER) << "while mapped";
    EXPECT_EQ(vaUnmapBuffer(dpy_, parameters), VA_STATUS_SUCCESS);
    EXPECT_EQ(vaBufferSetNumElements(dpy_, parameters, 8), VA_STATUS_SUCCESS);
    // Mapped again because the earlier pointer ended with the unmap. The buffer now has 8
    // elements, or 32 bytes, of which only the first 16 have known contents.
    ASSERT_EQ(vaMapBuffer(dpy_, parameters, &data), VA_STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(data, values, sizeof values), 0) << "the first elements kept";
    EXPECT_EQ(vaUnmapBuffer(dpy_, parameters), VA_STATUS_SUCCESS);

    VABufferID coded = VA_INVALID_ID;
    ASSERT_EQ(vaCreateBuffer(dpy_, context, VAEncCodedBufferType, 4096, 1, nullptr, &coded), VA_STATUS_SUCCESS);
    void* segmentData = nullptr;
    // A coded buffer does not map to raw bytes but to a list of segments that point to them.
    // Nothing has been coded yet, so there is one segment of size 0 with a valid data pointer.
    ASSERT_EQ(vaMapBuffer(dpy_, coded, &segmentData), VA_STATUS_SUCCESS);
    const auto* segment = static_cast<const VACodedBufferSegment*>(segmentData);
    EXPECT_EQ(segment->size, 0u);
    EXPECT_NE(segment->buf, nullptr);
    EXPECT_EQ(segment->next, nullptr);
    EXPECT_EQ(vaSyncBuffer(dpy_, coded, VA_TIMEOUT_INFINITE), VA_STATUS_SUCCESS);
    EXPECT_EQ(vaUnmapBuffer(dpy_, coded), VA_STATUS_SUCCESS);

    // The refused call gets coded as its output, and coded is destroyed further down. The test
    // therefore relies on a failing call leaving the id as it was.
    EXPECT_EQ(vaCreateBuffer(dpy_, 0x02FFFFFF, VAEncMiscParameterBufferType, 4, 1, nullptr, &coded),
              VA_STATUS_ERROR_INVALID_CONTEXT);
    VadCounters counters = vad_counters();
    // The parameter buffer and the coded buffer. The refused one is not counted.
    EXPECT_EQ(counters.buffers, 2);
    EXPECT_EQ(counters.contexts, 1);
    EXPECT_EQ(counters.mappedBuffers, 0);
    for (const VABufferID id : {parameters, coded}) EXPECT_EQ(vaDestroyBuffer(dpy_, id), VA_STATUS_SUCCESS);
    EXPECT_EQ(vaDestroyBuffer(dpy_, parameters), VA_STATUS_ERROR_INVALID_BUFFER);
    EXPECT_EQ(vaDestroyContext(dpy_, context), VA_STATUS_SUCCESS);
    EXPECT_EQ(vaDestroySurfaces(dpy_, const_cast<VASurfaceID*>(&surface), 1), VA_STATUS_SUCCESS);
    EXPECT_EQ(vaDestroyConfig(dpy_, config), VA_STATUS_SUCCESS);
}

// ---- a picture coded by hand ----

// A packed header: start code, the NAL unit's bytes, its length in bits.
struct Packed {
    // Starts with the 4-byte start code and the NAL header byte, followed by the escaped payload.
    std::vector<uint8_t> data;
    // Counts the start code, the NAL header and the emulation prevention bytes too. It can be less
    // than 8 times the size of data, when the last byte is only partly used.
    uint32_t bits;
};

// Builds the NAL unit that a packed header data buffer carries. The payload is escaped here, so
// the parameter buffer sent with it must set has_emulation_bytes.
Packed PackedNal(int refIdc, int type, const testsupport::H264BitWriter& rbsp) {
    // The escaped RBSP: whole bytes, the partial last one kept at its bit length.
    Packed packed;
    // The last byte is the NAL header: refIdc 3 with type 7 gives 0x67, with type 8 gives 0x68 and
    // with type 5 gives 0x65.
    packed.data = {0, 0, 0, 1, static_cast<uint8_t>((refIdc << 5) | type)};
    const std::vector<uint8_t> escaped = testsupport::Escape(rbsp.Data());
    packed.data.insert(packed.data.end(), escaped.begin(), escaped.end());
    const size_t added = escaped.size() - rbsp.Data().size();
    // The 5 bytes in front, the payload's own bits, and 8 bits for each byte that escaping
    // inserted. The slice header below has 26 bits and needs no escaping, so it comes to 40 + 26 =
    // 66 bits in 9 bytes.
    packed.bits = static_cast<uint32_t>(5 * 8 + rbsp.BitCount() + added * 8);
    return packed;
}

// Takes one IDR picture through the whole encode sequence: fill the input surface, build the
// headers, render the buffers, end the picture, read the coded buffer. The stream is then checked
// against the headers, the driver's record, a real decoder and the reconstructed surface.
TEST_F(VaDriver, EndPictureWritesThePackedHeadersAndDecodableSlices) {
    constexpr int kW = 48, kH = 32;  // 3 x 2 macroblocks
    const VAConfigID config = MakeConfig(VAProfileH264High);
    const VASurfaceID input = MakeSurface(VA_FOURCC_NV12, VA_RT_FORMAT_YUV420, kW, kH);
    const VASurfaceID reconstructed = MakeSurface(VA_FOURCC_NV12, VA_RT_FORMAT_YUV420, kW, kH);
    VASurfaceID targets[] = {input, reconstructed};
    VAContextID context = VA_INVALID_ID;
    ASSERT_EQ(vaCreateContext(dpy_, config, kW, kH, VA_PROGRESSIVE, targets, 2, &context), VA_STATUS_SUCCESS);
    VABufferID coded = VA_INVALID_ID;
    // Ample room: six macroblocks of 384 raw bytes are 2304 bytes, plus headers and escaping.
    ASSERT_EQ(vaCreateBuffer(dpy_, context, VAEncCodedBufferType, 64 * 1024, 1, nullptr, &coded), VA_STATUS_SUCCESS);

    // The picture: runs of zeros and small values, which the coded samples must escape.
    std::vector<uint8_t> y(kW * kH), u(kW * kH / 4), v(kW * kH / 4);
    // Zeros come in runs of 7 (samples 0 to 6, 21 to 27 and so on) between values of 0 to 3. Two
    // zero bytes followed by a byte of 3 or less are what H.264 must escape.
    for (size_t i = 0; i < y.size(); ++i) y[i] = (i / 7) % 3 == 0 ? 0 : static_cast<uint8_t>(i % 4);
    for (size_t i = 0; i < u.size(); ++i) {
        // The sum passes 255 from sample 128 on and wraps, so it covers the low values as well.
        u[i] = static_cast<uint8_t>(i % 5 == 0 ? 0 : 128 + i);
        v[i] = static_cast<uint8_t>(i % 3 == 0 ? 0 : 1);
    }
    VAImage image{};
    ASSERT_EQ(vaDeriveImage(dpy_, input, &image), VA_STATUS_SUCCESS);
    void* data = nullptr;
    ASSERT_EQ(vaMapBuffer(dpy_, image.buf, &data), VA_STATUS_SUCCESS);
    auto* bytes = static_cast<uint8_t*>(data);
    // Copied row by row, because the surface's pitch may be wider than the 48 bytes of a row.
    for (int row = 0; row < kH; ++row) std::memcpy(bytes + image.offsets[0] + row * image.pitches[0], &y[row * kW], kW);
    for (int row = 0; row < kH / 2; ++row)
        for (int x = 0; x < kW / 2; ++x) {
            // NV12 interleaves the chroma, so U goes to the even bytes of a row and V to the odd
            // ones.
            bytes[image.offsets[1] + row * image.pitches[1] + 2 * x] = u[row * kW / 2 + x];
            bytes[image.offsets[1] + row * image.pitches[1] + 2 * x + 1] = v[row * kW / 2 + x];
        }
    // The picture stays in the surface after the derived image is unmapped and destroyed, as the
    // image was only a view of that memory.
    ASSERT_EQ(vaUnmapBuffer(dpy_, image.buf), VA_STATUS_SUCCESS);
    ASSERT_EQ(vaDestroyImage(dpy_, image.image_id), VA_STATUS_SUCCESS);

    // Parameter sets and an IDR slice header (not ending on a byte boundary).
    testsupport::SpsFields spsFields;
    // 48 / 16 - 1 = 2 for the width and 32 / 16 - 1 = 1 for the height. The sequence buffer
    // further down takes the plain counts, 3 and 2.
    spsFields.pic_width_in_mbs_minus1 = kW / 16 - 1;
    spsFields.pic_height_in_map_units_minus1 = kH / 16 - 1;
    testsupport::H264BitWriter sps;
    sps.Append(testsupport::SpsRbsp(spsFields));
    testsupport::PpsFields ppsFields;
    testsupport::H264BitWriter pps;
    pps.Append(testsupport::PpsRbsp(ppsFields));
    testsupport::H264BitWriter slice;
    // An IDR slice header in syntax order: first macroblock 0, slice type 7, parameter set 0,
    // frame number in 4 bits, IDR id, picture order count in 6 bits, the two IDR marking flags, QP
    // delta, then the deblocking fields. The widths 4 and 6 must match what the SPS declares, or a
    // decoder misreads the fields after them.
    slice.UE(0).UE(7).UE(0).Bits(0, 4).UE(0).Bits(0, 6).Bit(0).Bit(0).SE(0).UE(0).SE(0).SE(0);
    // 26 bits leave 2 in the last byte, so the driver has to continue the slice in the middle of a
    // byte.
    ASSERT_NE(slice.BitCount() % 8, 0u);
    // Entry i here belongs to entry i of types. The loop that makes the buffers pairs them by
    // index.
    const Packed headers[] = {PackedNal(3, 7, sps), PackedNal(3, 8, pps), PackedNal(3, 5, slice)};
    const uint32_t types[] = {VAEncPackedHeaderSequence, VAEncPackedHeaderPicture, VAEncPackedHeaderSlice};

    VAEncSequenceParameterBufferH264 sequence{};
    sequence.picture_width_in_mbs = kW / 16;
    sequence.picture_height_in_mbs = kH / 16;
    VAEncPictureParameterBufferH264 picture{};
    // The reconstruction is named here, while the input surface is given to vaBeginPicture.
    picture.CurrPic.picture_id = reconstructed;
    picture.coded_buf = coded;
    picture.pic_fields.bits.idr_pic_flag = 1;
    // CAVLC, where macroblock data can follow the header without the alignment that CABAC needs.
    picture.pic_fields.bits.entropy_coding_mode_flag = 0;
    VAEncSliceParameterBufferH264 sliceParameters{};
    sliceParameters.macroblock_address = 0;
    sliceParameters.num_macroblocks = (kW / 16) * (kH / 16);
    sliceParameters.slice_type = 2;
    std::vector<VABufferID> buffers;
    // Creates a buffer and appends it to the render list. A failing ASSERT in the lambda only
    // leaves the lambda, so the test goes on with a shorter list.
    auto add = [&](VABufferType type, unsigned size, const void* contents) {
        VABufferID id = VA_INVALID_ID;
        ASSERT_EQ(vaCreateBuffer(dpy_, context, type, size, 1, const_cast<void*>(contents), &id), VA_STATUS_SUCCESS);
        buffers.push_back(id);
    };
    add(VAEncSequenceParameterBufferType, sizeof sequence, &sequence);
    add(VAEncPictureParameterBufferType, sizeof picture, &picture);
    add(VAEncSliceParameterBufferType, sizeof sliceParameters, &sliceParameters);
    // Each parameter buffer is followed at once by its data buffer, as it describes the data that
    // comes next.
    for (size_t i = 0; i < 3; ++i) {
        VAEncPackedHeaderParameterBuffer parameter{};
        parameter.type = types[i];
        parameter.bit_length = headers[i].bits;
        // PackedNal has already inserted the emulation prevention bytes. With 0 here the header
        // would be declared as still to be escaped.
        parameter.has_emulation_bytes = 1;
        add(VAEncPackedHeaderParameterBufferType, sizeof parameter, &parameter);
        add(VAEncPackedHeaderDataBufferType, static_cast<unsigned>(headers[i].data.size()), headers[i].data.data());
    }
    ASSERT_EQ(vaBeginPicture(dpy_, context, input), VA_STATUS_SUCCESS);
    // The buffers go in the order they were added: sequence, picture and slice parameters first,
    // then the three packed headers.
    ASSERT_EQ(vaRenderPicture(dpy_, context, buffers.data(), static_cast<int>(buffers.size())), VA_STATUS_SUCCESS);
    // Rendered buffers were taken when rendered.
    for (const VABufferID id : buffers) ASSERT_EQ(vaDestroyBuffer(dpy_, id), VA_STATUS_SUCCESS);
    ASSERT_EQ(vaEndPicture(dpy_, context), VA_STATUS_SUCCESS);
    ASSERT_EQ(vaSyncSurface(dpy_, input), VA_STATUS_SUCCESS);
    VASurfaceStatus status{};
    EXPECT_EQ(vaQuerySurfaceStatus(dpy_, input, &status), VA_STATUS_SUCCESS);
    EXPECT_EQ(status, VASurfaceReady);

    void* segmentData = nullptr;
    ASSERT_EQ(vaMapBuffer(dpy_, coded, &segmentData), VA_STATUS_SUCCESS);
    const auto* segment = static_cast<const VACodedBufferSegment*>(segmentData);
    const auto* out = static_cast<const uint8_t*>(segment->buf);
    // Copied while the buffer is mapped, as the segment's pointer does not outlast the unmap
    // below.
    const std::vector<uint8_t> stream(out, out + segment->size);
    ASSERT_EQ(vaUnmapBuffer(dpy_, coded), VA_STATUS_SUCCESS);

    // The parameter sets as rendered, then the slice header's whole bytes.
    size_t at = 0;
    for (const Packed& header : headers) {
        // Only complete bytes can be compared. The slice header's 66 bits give 8 of them, and the
        // ninth byte shares its last 6 bits with the slice data that follows.
        const size_t whole = header.bits / 8;
        ASSERT_LE(at + whole, stream.size());
        EXPECT_TRUE(std::equal(header.data.begin(), header.data.begin() + whole, stream.begin() + at));
        // Steps over the full size of the header, which is exact for one that ends on a byte
        // boundary. After the slice header, the last one, the position is not used again.
        at += header.data.size();
    }
    // Picture 0 is the first one coded since the reset in SetUp.
    VadPictureRecord record{};
    ASSERT_TRUE(vad_picture(0, &record));
    EXPECT_EQ(record.pcm, 1);
    EXPECT_EQ(record.idr, 1);
    EXPECT_EQ(record.sliceCount, 1);
    EXPECT_EQ(record.packedHeaderCount, 3);
    EXPECT_EQ(record.codedBytes, stream.size());
    EXPECT_EQ(record.reconstructed, reconstructed);

    // It decodes to the input.
    const std::string path = vatest::OutputPath("pcm.h264");
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(stream.data(), 1, stream.size(), file);
    std::fclose(file);
    testsupport::MediaFile media;
    ASSERT_TRUE(media.Open(path)) << media.Error();
    const std::vector<testsupport::Picture> decoded = media.DecodeVideo(0, AV_PIX_FMT_YUV420P);
    // Fatal, because the plane checks below read the first picture.
    ASSERT_EQ(decoded.size(), 1u);
    // An exact match is possible because I_PCM stores the samples uncompressed. The slice header
    // leaves deblocking on, but I_PCM macroblocks count as QP 0, where the filter changes nothing.
    EXPECT_EQ(decoded[0].planes[0], y);
    EXPECT_EQ(decoded[0].planes[1], u);
    EXPECT_EQ(decoded[0].planes[2], v);

    // The reconstruction holds the input.
    VAImage recon{};
    ASSERT_EQ(vaDeriveImage(dpy_, reconstructed, &recon), VA_STATUS_SUCCESS);
    ASSERT_EQ(vaMapBuffer(dpy_, recon.buf, &data), VA_STATUS_SUCCESS);
    // Compares the first luma row, so the pitch does not come into it.
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(data) + recon.offsets[0], y.data(), kW), 0);
    EXPECT_EQ(vaUnmapBuffer(dpy_, recon.buf), VA_STATUS_SUCCESS);
    EXPECT_EQ(vaDestroyImage(dpy_, recon.image_id), VA_STATUS_SUCCESS);

    // Once the picture ended, rendering needs a new vaBeginPicture.
    EXPECT_EQ(vaEndPicture(dpy_, context), VA_STATUS_ERROR_OPERATION_FAILED);
    EXPECT_EQ(vaDestroyBuffer(dpy_, coded), VA_STATUS_SUCCESS);
    EXPECT_EQ(vaDestroyContext(dpy_, context), VA_STATUS_SUCCESS);
    EXPECT_EQ(vaDestroySurfaces(dpy_, targets, 2), VA_STATUS_SUCCESS);
    EXPECT_EQ(vaDestroyConfig(dpy_, config), VA_STATUS_SUCCESS);
}

// ---- scripts and what is not served ----

TEST_F(VaDriver, ScriptedFailuresAreCountedAndLogged) {
    // From the second call on, one call fails. In the loop below that is i = 1, and i = 2 succeeds
    // again.
    vad_fail(VAD_CREATE_SURFACES2, 2, 1, VA_STATUS_ERROR_ALLOCATION_FAILED);
    std::vector<VASurfaceID> made;
    for (int i = 0; i < 3; ++i) {
        VASurfaceID surface = VA_INVALID_SURFACE;
        const VAStatus status = vaCreateSurfaces(dpy_, VA_RT_FORMAT_YUV420, 32, 32, &surface, 1, nullptr, 0);
        EXPECT_EQ(status, i == 1 ? VA_STATUS_ERROR_ALLOCATION_FAILED : VA_STATUS_SUCCESS) << i;
        // Ends up with the surfaces of i = 0 and i = 2.
        if (status == VA_STATUS_SUCCESS) made.push_back(surface);
    }
    EXPECT_EQ(vad_counters().surfaces, 2);
    // The failed call is counted too, which gives 3 calls for 2 surfaces.
    EXPECT_EQ(vad_call_count(VAD_CREATE_SURFACES2), 3);
    // A null list with room for 0 entries returns the length of the log, and the second call
    // copies that many entries.
    std::vector<VadLogEntry> log(static_cast<size_t>(vad_call_log(nullptr, 0)));
    vad_call_log(log.data(), static_cast<int>(log.size()));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_STREQ(vad_call_name(log[1].call), "vaCreateSurfaces2");
    EXPECT_EQ(log[1].result, VA_STATUS_ERROR_ALLOCATION_FAILED);
    // For this call the detail is the RT format asked for, and it is logged even when the call
    // fails.
    EXPECT_EQ(log[1].detail, VA_RT_FORMAT_YUV420);
    // Entry 2 of the log is the third call, whose surface is the second one in made.
    EXPECT_EQ(log[2].object, made[1]);
    EXPECT_EQ(vaDestroySurfaces(dpy_, made.data(), static_cast<int>(made.size())), VA_STATUS_SUCCESS);

    vad_set_encode_entrypoint(0);
    VAEntrypoint entrypoints[4];
    // Starts at -1, so that the 0 below must have been written by the query.
    int count = -1;
    // The profile is still known, so the query succeeds with an empty list. An unknown profile
    // gives an error instead, as the first test shows.
    ASSERT_EQ(vaQueryConfigEntrypoints(dpy_, VAProfileH264Main, entrypoints, &count), VA_STATUS_SUCCESS);
    EXPECT_EQ(count, 0);
    VAConfigAttrib attribute{VAConfigAttribRTFormat, 0};
    EXPECT_EQ(vaGetConfigAttributes(dpy_, VAProfileH264Main, VAEntrypointEncSlice, &attribute, 1),
              VA_STATUS_ERROR_UNSUPPORTED_ENTRYPOINT);
    VAConfigID config = VA_INVALID_ID;
    // Without the entrypoint, creating a config fails in the same way as asking for its
    // attributes.
    EXPECT_EQ(vaCreateConfig(dpy_, VAProfileH264Main, VAEntrypointEncSlice, nullptr, 0, &config),
              VA_STATUS_ERROR_UNSUPPORTED_ENTRYPOINT);
}

TEST_F(VaDriver, CallsItDoesNotServeAnswerUnimplemented) {
    const VASurfaceID surface = MakeSurface(VA_FOURCC_NV12, VA_RT_FORMAT_YUV420, 32, 32);
    VAImageFormat format{};
    format.fourcc = VA_FOURCC_NV12;
    VAImage image{};
    ASSERT_EQ(vaCreateImage(dpy_, &format, 32, 32, &image), VA_STATUS_SUCCESS);
    VASubpictureID subpicture = 0;
    EXPECT_EQ(vaCreateSubpicture(dpy_, image.image_id, &subpicture), VA_STATUS_ERROR_UNIMPLEMENTED);
    unsigned char palette[16] = {};
    EXPECT_EQ(vaSetImagePalette(dpy_, image.image_id, palette), VA_STATUS_ERROR_UNIMPLEMENTED);
    VADRMPRIMESurfaceDescriptor descriptor{};
    EXPECT_EQ(vaExportSurfaceHandle(dpy_, surface, VA_SURFACE_ATTRIB_MEM_TYPE_DRM_PRIME_2, VA_EXPORT_SURFACE_READ_ONLY,
                                    &descriptor),
              VA_STATUS_ERROR_UNIMPLEMENTED);
    VAMFContextID multiFrame = 0;
    EXPECT_EQ(vaCreateMFContext(dpy_, &multiFrame), VA_STATUS_ERROR_UNIMPLEMENTED);
    VABufferInfo info{};
    EXPECT_EQ(vaAcquireBufferHandle(dpy_, image.buf, &info), VA_STATUS_ERROR_UNIMPLEMENTED);
    VACopyObject to{}, from{};
    // Source and target are the same surface. That does not matter here, since the call is
    // expected to be refused whatever it names.
    to.obj_type = from.obj_type = VACopyObjectSurface;
    to.object.surface_id = from.object.surface_id = surface;
    VACopyOption option{};
    EXPECT_EQ(vaCopy(dpy_, &to, &from, option), VA_STATUS_ERROR_UNIMPLEMENTED);
    // The counts show that each call reached the driver, so the answer is the driver's own and not
    // one that libva gave before passing it on.
    for (const VadCall call : {VAD_CREATE_SUBPICTURE, VAD_SET_IMAGE_PALETTE, VAD_EXPORT_SURFACE_HANDLE,
                               VAD_CREATE_MF_CONTEXT, VAD_ACQUIRE_BUFFER_HANDLE, VAD_COPY})
        EXPECT_EQ(vad_call_count(call), 1) << vad_call_name(call);
    EXPECT_EQ(vaDestroyImage(dpy_, image.image_id), VA_STATUS_SUCCESS);
    EXPECT_EQ(vaDestroySurfaces(dpy_, const_cast<VASurfaceID*>(&surface), 1), VA_STATUS_SUCCESS);
}

// Leaves one object of each kind alive on purpose, and two surfaces, to see what vaTerminate does
// with them.
TEST_F(VaDriver, TerminateFreesWhatIsLeftAndCountsIt) {
    const VAConfigID config = MakeConfig(VAProfileHEVCMain);
    VASurfaceID surfaces[2];
    ASSERT_EQ(vaCreateSurfaces(dpy_, VA_RT_FORMAT_YUV420, 64, 64, surfaces, 2, nullptr, 0), VA_STATUS_SUCCESS);
    VAContextID context = VA_INVALID_ID;
    ASSERT_EQ(vaCreateContext(dpy_, config, 64, 64, VA_PROGRESSIVE, surfaces, 2, &context), VA_STATUS_SUCCESS);
    VABufferID coded = VA_INVALID_ID;
    ASSERT_EQ(vaCreateBuffer(dpy_, context, VAEncCodedBufferType, 1024, 1, nullptr, &coded), VA_STATUS_SUCCESS);
    VAImage image{};
    ASSERT_EQ(vaDeriveImage(dpy_, surfaces[0], &image), VA_STATUS_SUCCESS);
    void* data = nullptr;
    // The mapping is left open as well. The pointer must not be used once the display is
    // terminated.
    ASSERT_EQ(vaMapBuffer(dpy_, image.buf, &data), VA_STATUS_SUCCESS);
    // Called here and not left to TearDown, so that the counters can be read before TearDown
    // expects them to be clean.
    display_->Terminate();
    const VadCounters counters = vad_counters();
    EXPECT_EQ(counters.drivers, 0);
    EXPECT_EQ(counters.configs + counters.contexts + counters.surfaces + counters.buffers + counters.images +
                  counters.mappedBuffers,
              0);
    // One config, two surfaces, one context, the coded buffer, the image.
    EXPECT_EQ(counters.abandoned, 6);
    // Clears the abandoned count, which TearDown requires to be 0.
    vad_reset();
}

}  // namespace
