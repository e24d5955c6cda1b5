// Plug-in loading through the installed dispatcher and the stand-in runtime.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/QsvRuntimeTest.h"
#include "msdk/common/ErrorTextStream.h"
#include "msdk/qsv/KnownPluginUids.h"
#include "msdk/qsv/PluginLoader.h"
#include "msdk/qsv/TraceLevel.h"

#include <mfx/mfxvp8.h>

namespace {

constexpr mfxU32 kVideoEncode = 2;

const std::wstring kHevcHwText =
    L"0x6f, 0xad, 0xc7, 0x91, 0xa0, 0xc2, 0xeb, 0x47, 0x9a, 0xb6, 0xdc, 0xd5, 0xea, 0x9d, 0xa3, 0x47";
const std::wstring kHevcSwText =
    L"0x2f, 0xca, 0x99, 0x74, 0x9f, 0xdb, 0x49, 0xae, 0xb1, 0x21, 0xa5, 0xb6, 0x3e, 0xf5, 0x68, 0xf7";

class PluginLoaderTest : public QsvRuntimeTest {
protected:
    void SetUp() override {
        QsvRuntimeTest::SetUp();
        savedLevel_ = g_TraceLevel;
        g_TraceLevel = MSDK_TRACE_LEVEL_ERROR;  // as every pipeline sets it
        ASSERT_EQ(OpenSession(MFX_IMPL_HARDWARE_ANY, &session_), MFX_ERR_NONE);
        msrt_reset();  // the log starts after the session's opening
    }
    void TearDown() override {
        if (session_ != nullptr) {
            EXPECT_EQ(MFXClose(session_), MFX_ERR_NONE);
        }
        g_TraceLevel = savedLevel_;
        QsvRuntimeTest::TearDown();
    }

    mfxSession session_ = nullptr;
    TraceLevel savedLevel_ = MSDK_TRACE_LEVEL_INFO;
};

}  // namespace

TEST(KnownPluginUidsTest, DefaultEncoderPluginsAndNames) {
    using namespace KnownPluginUids;
    struct Case {
        mfxIMPL implementation;
        mfxU32 codec;
        const mfxPluginUID* uid;
    };
    const Case cases[] = {
        {MFX_IMPL_HARDWARE, MFX_CODEC_HEVC, &kHevcEncodeHardware},
        {MFX_IMPL_SOFTWARE, MFX_CODEC_HEVC, &kHevcEncodeSoftware},
        {MFX_IMPL_HARDWARE, MFX_CODEC_VP8, &kVp8EncodeHardware},
        {MFX_IMPL_SOFTWARE, MFX_CODEC_VP8, &kNone},
        {MFX_IMPL_HARDWARE, MFX_CODEC_AVC, &kNone},
        {MFX_IMPL_SOFTWARE, MFX_CODEC_AVC, &kNone},
        {MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_D3D11, MFX_CODEC_HEVC, &kHevcEncodeHardware},
    };
    for (const Case& c : cases) {
        for (mfxU32 kind : {0u, 1u, 2u, 7u}) {  // the component kind is not consulted
            EXPECT_EQ(std::memcmp(GetDefaultEncoderPluginUID(c.implementation, kind, c.codec).Data, c.uid->Data, 16), 0)
                << std::hex << c.implementation << " " << c.codec;
        }
    }

    EXPECT_STREQ(PluginNameFromGuid(kHevcDecodeSoftware), L"Intel (R) Media SDK plugin for HEVC DECODE");
    EXPECT_STREQ(PluginNameFromGuid(kHevcDecodeHardware), L"Intel (R) Media SDK HW plugin for HEVC DECODE");
    EXPECT_STREQ(PluginNameFromGuid(kHevcEncodeSoftware), L"Intel (R) Media SDK plugin for HEVC ENCODE");
    EXPECT_STREQ(PluginNameFromGuid(kHevcEncodeHardware), L"Intel (R) Media SDK HW plugin for HEVC ENCODE");
    EXPECT_STREQ(PluginNameFromGuid(kLookAheadEnc), L"Intel (R) Media SDK plugin for LA ENC");
    EXPECT_STREQ(PluginNameFromGuid(kPtirHardware), L"Intel (R) Media SDK PTIR plugin (HW)");
    EXPECT_STREQ(PluginNameFromGuid(kVp8EncodeHardware), L"Unknown plugin");
    EXPECT_STREQ(PluginNameFromGuid(kNone), L"Unknown plugin");

    EXPECT_EQ(PluginLoader::UidText(kHevcEncodeHardware), kHevcHwText);
    EXPECT_EQ(PluginLoader::UidText(kNone).substr(0, 12), L"0x00, 0x00, ");
}

TEST_F(PluginLoaderTest, HardwareHevcLoadsAndUnloadsSilently) {
    std::unique_ptr<MFXPlugin> plugin(LoadPlugin(kVideoEncode, session_, KnownPluginUids::kHevcEncodeHardware, 1));
    ASSERT_NE(plugin, nullptr);
    EXPECT_TRUE(static_cast<PluginLoader*>(plugin.get())->IsOk());
    plugin.reset();
    // Trace level ERROR: success writes nothing. The dispatcher answered both calls
    // itself.
    EXPECT_EQ(ErrorTextStream::Text(), L"");
    EXPECT_EQ(CallText(), "");
}

TEST_F(PluginLoaderTest, FailedLoadsWriteOneErrorLine) {
    struct Case {
        mfxPluginUID uid;
        std::wstring text;
        std::wstring name;
    };
    mfxPluginUID unknown{};
    unknown.Data[0] = 0x42;
    const Case cases[] = {
        {KnownPluginUids::kHevcEncodeSoftware, kHevcSwText, L"Intel (R) Media SDK plugin for HEVC ENCODE"},
        {KnownPluginUids::kPtirHardware, PluginLoader::UidText(KnownPluginUids::kPtirHardware),
         L"Intel (R) Media SDK PTIR plugin (HW)"},
        {unknown, PluginLoader::UidText(unknown), L"Unknown plugin"},
        {KnownPluginUids::kNone, PluginLoader::UidText(KnownPluginUids::kNone), L"Unknown plugin"},
    };
    for (const Case& c : cases) {
        ErrorTextStream::Empty();
        EXPECT_EQ(LoadPlugin(kVideoEncode, session_, c.uid, 1), nullptr);
        EXPECT_EQ(ErrorTextStream::Text(),
                  L" [ERROR] Failed to load plugin from GUID, sts=-9: { " + c.text + L" } (" + c.name + L")\n");
    }

    // A loader that failed has nothing to unload.
    ErrorTextStream::Empty();
    {
        PluginLoader failed(kVideoEncode, session_, KnownPluginUids::kHevcEncodeSoftware, 1);
        EXPECT_FALSE(failed.IsOk());
        ErrorTextStream::Empty();
    }
    EXPECT_EQ(ErrorTextStream::Text(), L"");
}

TEST_F(PluginLoaderTest, InfoLevelTracesLoadAndUnload) {
    g_TraceLevel = MSDK_TRACE_LEVEL_INFO;
    std::unique_ptr<MFXPlugin> plugin(LoadPlugin(kVideoEncode, session_, KnownPluginUids::kHevcEncodeHardware, 1));
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(ErrorTextStream::Text(), L" [INFO] Plugin was loaded from GUID: { " + kHevcHwText +
                                           L" } (Intel (R) Media SDK HW plugin for HEVC ENCODE)\n");
    ErrorTextStream::Empty();
    plugin.reset();
    const std::wstring unload = ErrorTextStream::Text();
    EXPECT_EQ(unload.rfind(L" [INFO] MFXBaseUSER_UnLoad(session=0x", 0), 0u) << unload;
    EXPECT_NE(unload.find(L"), sts=0\n"), std::wstring::npos) << unload;
}

TEST_F(PluginLoaderTest, PluginFromAPathIsRegisteredAndUnregistered) {
    const char* path = MSRT_TEST_PLUGIN_PATH;
    mfxPluginUID uid{};
    for (int i = 0; i < 16; ++i) uid.Data[i] = static_cast<mfxU8>(0xA0 + i);

    g_TraceLevel = MSDK_TRACE_LEVEL_INFO;
    std::unique_ptr<MFXPlugin> plugin(
        LoadPlugin(kVideoEncode, session_, uid, 1, path, static_cast<mfxU32>(std::strlen(path))));
    ASSERT_NE(plugin, nullptr) << testing::PrintToString(ErrorTextStream::Text());
    EXPECT_EQ(ErrorTextStream::Text(), L" [INFO] Plugin was loaded from GUID\n");
    EXPECT_EQ(msrt_counters().plugins, 1);
    EXPECT_EQ(Notes(), "CreatePlugin\nGetPluginParam\nPluginInit 2.7");
    EXPECT_EQ(CallText(), "MFXVideoUSER_Register(0x2)=0");

    ErrorTextStream::Empty();
    plugin.reset();
    EXPECT_EQ(msrt_counters().plugins, 0);
    EXPECT_EQ(Notes(), "CreatePlugin\nGetPluginParam\nPluginInit 2.7\nPluginClose");
    EXPECT_EQ(CallText(), "MFXVideoUSER_Register(0x2)=0; MFXVideoUSER_Unregister(0x2)=0");
    EXPECT_NE(ErrorTextStream::Text().find(L"), sts=0\n"), std::wstring::npos);
}

TEST_F(PluginLoaderTest, MissingPluginFileFails) {
    const char path[] = "/nonexistent/libplugin.so";
    mfxPluginUID uid{};
    for (int i = 0; i < 16; ++i) uid.Data[i] = static_cast<mfxU8>(0xA0 + i);
    std::unique_ptr<MFXPlugin> plugin(LoadPlugin(kVideoEncode, session_, uid, 1, path, sizeof(path) - 1));
    EXPECT_EQ(plugin, nullptr);
    EXPECT_EQ(ErrorTextStream::Text(), L" [ERROR] Failed to load plugin from GUID, sts=-9: { " +
                                           PluginLoader::UidText(uid) + L" } (Unknown plugin)\n");
    EXPECT_EQ(CallText(), "");
}
