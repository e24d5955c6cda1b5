// Status results of the image-processing stand-in's resize operations.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/IppResize.h"

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// A resize plan and work buffer for 3 x 2 -> 5 x 4 with 4 channels.
class IppResizeTest : public ::testing::Test {
protected:
    void SetUp() override {
        int specSize = 0, initSize = -1;
        ASSERT_EQ(ippiResizeGetSize_8u(src_, dst_, ippLinear, 0, &specSize, &initSize), ippStsNoErr);
        EXPECT_EQ(initSize, 0);
        spec_.reset(static_cast<IppiResizeSpec_32f*>(std::malloc(static_cast<size_t>(specSize))));
        ASSERT_EQ(ippiResizeLinearInit_8u(src_, dst_, spec_.get()), ippStsNoErr);
        int bufferSize = 0;
        ASSERT_EQ(ippiResizeGetBufferSize_8u(spec_.get(), dst_, 4, &bufferSize), ippStsNoErr);
        buffer_.reset(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bufferSize))));
    }

    IppStatus Resize(IppiPoint offset, IppiSize size, IppiBorderType border, int srcStep, int dstStep,
                     bool withBuffer = true) {
        return ippiResizeLinear_8u_C4R(src.data(), srcStep, dst.data(), dstStep, offset, size, border, nullptr,
                                       spec_.get(), withBuffer ? buffer_.get() : nullptr);
    }

    const IppiSize src_{3, 2}, dst_{5, 4};
    std::unique_ptr<IppiResizeSpec_32f, FreeDeleter> spec_;
    std::unique_ptr<uint8_t, FreeDeleter> buffer_;
    std::vector<uint8_t> src = std::vector<uint8_t>(3 * 4 * 2, 9);
    std::vector<uint8_t> dst = std::vector<uint8_t>(5 * 4 * 4, 0);
};

TEST_F(IppResizeTest, SizeQueriesRefuseWhatIsNotSupported) {
    int specSize = 0, initSize = 0, bufferSize = 0;
    EXPECT_EQ(ippiResizeGetSize_8u(src_, dst_, ippLinear, 0, nullptr, &initSize), ippStsNullPtrErr);
    EXPECT_EQ(ippiResizeGetSize_8u({0, 2}, dst_, ippLinear, 0, &specSize, &initSize), ippStsSizeErr);
    EXPECT_EQ(ippiResizeGetSize_8u(src_, {5, -1}, ippLinear, 0, &specSize, &initSize), ippStsSizeErr);
    EXPECT_EQ(ippiResizeGetSize_8u(src_, {INT_MAX, 4}, ippLinear, 0, &specSize, &initSize), ippStsSizeErr);
    EXPECT_EQ(ippiResizeGetSize_8u(src_, dst_, ippNearest, 0, &specSize, &initSize), ippStsBadArgErr);
    EXPECT_EQ(ippiResizeGetSize_8u(src_, dst_, ippLinear, 1, &specSize, &initSize), ippStsBadArgErr);
    EXPECT_EQ(ippiResizeLinearInit_8u(src_, dst_, nullptr), ippStsNullPtrErr);

    EXPECT_EQ(ippiResizeGetBufferSize_8u(spec_.get(), dst_, 5, &bufferSize), ippStsBadArgErr);
    EXPECT_EQ(ippiResizeGetBufferSize_8u(spec_.get(), dst_, 0, &bufferSize), ippStsBadArgErr);
    EXPECT_EQ(ippiResizeGetBufferSize_8u(spec_.get(), {4, 4}, 4, &bufferSize), ippStsSizeErr);
    EXPECT_EQ(ippiResizeGetBufferSize_8u(spec_.get(), dst_, 4, nullptr), ippStsNullPtrErr);
    std::vector<uint8_t> blank(256, 0);  // never initialised
    EXPECT_EQ(ippiResizeGetBufferSize_8u(reinterpret_cast<IppiResizeSpec_32f*>(blank.data()), dst_, 4, &bufferSize),
              ippStsBadArgErr);
}

TEST_F(IppResizeTest, ResizeChecksItsArgumentsBeforeTouchingPixels) {
    const int srcStep = 12, dstStep = 20;
    EXPECT_EQ(Resize({0, 0}, dst_, ippBorderRepl, srcStep, dstStep, false), ippStsNullPtrErr);
    EXPECT_EQ(Resize({1, 0}, dst_, ippBorderRepl, srcStep, dstStep), ippStsBadArgErr);  // tiles not supported
    EXPECT_EQ(Resize({0, 0}, dst_, static_cast<IppiBorderType>(0), srcStep, dstStep), ippStsBadArgErr);
    EXPECT_EQ(Resize({0, 0}, {5, 3}, ippBorderRepl, srcStep, dstStep), ippStsSizeErr);
    EXPECT_EQ(Resize({0, 0}, dst_, ippBorderRepl, srcStep - 1, dstStep), ippStsStepErr);
    EXPECT_EQ(Resize({0, 0}, dst_, ippBorderRepl, srcStep, dstStep - 1), ippStsStepErr);
    EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), 0));

    EXPECT_EQ(Resize({0, 0}, dst_, ippBorderRepl, srcStep, dstStep), ippStsNoErr);
    EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), 9));  // a flat picture stays flat
}

}  // namespace
