/*
 * Pins the shape of the PipelineParams record and its nested PluginParams, partly while compiling
 * and partly at run time. The static assertions fix field types, array sizes and the values of the
 * memory kinds, so a changed width stops the build. The tests cover what a type cannot show: the
 * state after default construction, the order of the fields in memory, and who owns the file
 * names. They share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <type_traits>

#include "msdk/qsv/PipelineParams.h"

namespace {

// Field widths as the record fixes them.
static_assert(std::is_same_v<decltype(PipelineParams::targetUsage), uint16_t>);
static_assert(std::is_same_v<decltype(PipelineParams::codecId), uint32_t>);
static_assert(std::is_same_v<decltype(PipelineParams::inputFourCC), uint32_t>);
static_assert(std::is_same_v<decltype(PipelineParams::encodeFourCC), uint32_t>);
static_assert(std::is_same_v<decltype(PipelineParams::picStruct), uint16_t>);
static_assert(std::is_same_v<decltype(PipelineParams::frameRate), double>);
static_assert(std::is_same_v<decltype(PipelineParams::framesToProcess), uint32_t>);
static_assert(std::is_same_v<decltype(PipelineParams::bitRate), uint16_t>);
static_assert(std::is_same_v<decltype(PipelineParams::numViews), uint32_t>);
static_assert(sizeof(PipelineParams::memoryType) == 4);
static_assert(sizeof(PipelineParams::useHardwareLibrary) == 1);
static_assert(std::is_same_v<decltype(PipelineParams::outputFiles)::value_type, const wchar_t*>);
static_assert(std::is_same_v<decltype(PipelineParams::rotationAngle), uint8_t>);
static_assert(sizeof(PipelineParams::rotationPluginPath) == 1024 * sizeof(wchar_t));
static_assert(std::is_same_v<decltype(PipelineParams::timeoutSec), uint32_t>);
static_assert(std::is_same_v<decltype(PipelineParams::gopOptFlags), uint16_t>);
static_assert(sizeof(PluginParams::uid) == 16 && sizeof(PluginParams::path) == 1024);
static_assert(std::is_same_v<decltype(PluginParams::loadType), mfxU32>);
static_assert(MEMORY_SYSTEM == 0 && MEMORY_D3D9 == 1 && MEMORY_D3D11 == 2 && sizeof(MemoryType) == 4);

// Taking the value by reference keeps an array's type, so sizeof(T) spans the whole array; passed
// by value it would decay to a pointer. The bytes behind a string's terminator are looked at too.
template <typename T>
bool AllZero(const T& value) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    for (size_t i = 0; i < sizeof(T); ++i)
        if (bytes[i] != 0) return false;
    return true;
}

}  // namespace

TEST(PipelineParamsTest, ConstructionLeavesEveryFieldZeroOrEmpty) {
    // Built over dirty memory, so that a field left out would show.
    alignas(PipelineParams) unsigned char storage[sizeof(PipelineParams)];
    std::memset(storage, 0xA5, sizeof(storage));
    // No parentheses after the type: with them, a class without a constructor of its own would
    // have its storage zeroed first, and a field lacking an initialiser would pass unnoticed. A
    // forgotten uint16_t reads 0xA5A5 here.
    auto* p = new (storage) PipelineParams;

    const uint32_t numbers[] = {p->targetUsage, p->codecId, p->inputFourCC, p->encodeFourCC, p->picStruct,
                                p->srcWidth, p->srcHeight, p->framesToProcess, p->bitRate, p->mvcFlags,
                                p->gopPicSize, p->gopRefDist, p->numRefFrame, p->bRefType, p->idrInterval,
                                p->jpegQuality, p->numViews, p->dstWidth, p->dstHeight, p->memoryType,
                                p->useHardwareLibrary, p->rotationAngle, p->asyncDepth, p->gpuCopy,
                                p->rateControlMethod, p->lookAheadDepth, p->maxSliceSize, p->qpI, p->qpP, p->qpB,
                                p->gpbSwitch, p->lowPower, p->timeoutSec, p->memBufFrames, p->numSlices,
                                p->regionEncode, p->codecLevel, p->codecProfile, p->maxKbps, p->bufferSizeInKB,
                                p->initialDelayInKB, p->gopOptFlags, p->noCut, p->plugin.loadType};
    for (size_t i = 0; i < std::size(numbers); ++i) EXPECT_EQ(numbers[i], 0u) << "field " << i;
    EXPECT_EQ(p->frameRate, 0.0);
    EXPECT_TRUE(p->inputFiles.empty());
    EXPECT_TRUE(p->outputFiles.empty());
    EXPECT_TRUE(AllZero(p->rotationPluginPath));
    EXPECT_TRUE(AllZero(p->plugin.uid));
    EXPECT_TRUE(AllZero(p->plugin.path));
    // Placement new has no matching delete; the destructor has to be called by hand to release
    // what the members hold, while the bytes themselves belong to the stack.
    p->~PipelineParams();
}

TEST(PipelineParamsTest, FieldsFollowTheRecordsOrder) {
    PipelineParams p;
    // Each field lies behind the one before it.
    const void* fields[] = {&p.targetUsage, &p.codecId, &p.inputFourCC, &p.encodeFourCC, &p.picStruct,
                            &p.srcWidth, &p.srcHeight, &p.frameRate, &p.framesToProcess, &p.bitRate,
                            &p.mvcFlags, &p.gopPicSize, &p.gopRefDist, &p.numRefFrame, &p.bRefType,
                            &p.idrInterval, &p.jpegQuality, &p.numViews, &p.dstWidth, &p.dstHeight,
                            &p.memoryType, &p.useHardwareLibrary, &p.inputFiles, &p.plugin, &p.outputFiles,
                            &p.rotationAngle, &p.rotationPluginPath, &p.asyncDepth, &p.gpuCopy,
                            &p.rateControlMethod, &p.lookAheadDepth, &p.maxSliceSize, &p.qpI, &p.qpP, &p.qpB,
                            &p.gpbSwitch, &p.lowPower, &p.timeoutSec, &p.memBufFrames, &p.numSlices,
                            &p.regionEncode, &p.codecLevel, &p.codecProfile, &p.maxKbps, &p.bufferSizeInKB,
                            &p.initialDelayInKB, &p.gopOptFlags, &p.noCut};
    // The message counts from one and names the later field of the pair: at i = 1 codecId is
    // compared with targetUsage and reported as field 2.
    for (size_t i = 1; i < std::size(fields); ++i)
        EXPECT_LT(static_cast<const char*>(fields[i - 1]), static_cast<const char*>(fields[i])) << "field " << i + 1;
    // Counts this list, not the record: a field added to PipelineParams needs its own entry here,
    // at its place in the order.
    EXPECT_EQ(std::size(fields), 48u);

    const PluginParams& plugin = p.plugin;
    EXPECT_LT(static_cast<const void*>(&plugin.uid), static_cast<const void*>(&plugin.path));
    EXPECT_LT(static_cast<const void*>(&plugin.path), static_cast<const void*>(&plugin.loadType));
}

TEST(PipelineParamsTest, OwnsInputNamesButNotOutputNames) {
    std::wstring output = L"out.h264";
    {
        PipelineParams p;
        p.inputFiles.push_back(L"in_0.yuv");
        p.inputFiles.push_back(L"in_1.yuv");
        // The same pointer goes in twice, so a record that freed its output names would free one
        // buffer two times.
        p.outputFiles.push_back(output.c_str());
        p.outputFiles.push_back(output.c_str());
        // EXPECT_EQ on wide character pointers compares the addresses, so a private copy of the
        // name would fail here.
        EXPECT_EQ(p.outputFiles[1], output.c_str());
    }
    // The borrowed string is untouched by the record's destruction (ASan would
    // report a free of it).
    EXPECT_EQ(output, L"out.h264");
}
