// Fixture of the tests that run sessions through the installed dispatcher against
// the stand-in runtime: a clean control before each test (the VA-API platform, unless
// the program's environment chose Direct3D), and nothing the runtime holds (sessions,
// plug-ins, encoders, surface locks, device handles, the loaded module) after it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <mfx/mfxvideo.h>

#include "DrmNodeControl.h"
#include "MsdkRuntimeControl.h"
#include "VaDriverControl.h"
#include "msdk/common/ErrorTextStream.h"

class QsvRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(std::getenv("INTEL_MEDIA_RUNTIME"), nullptr)
            << "INTEL_MEDIA_RUNTIME must be unset, or the dispatcher loads another runtime";
        msrt_reset();
        drmnode_reset();
        vad_reset();
        ErrorTextStream::Empty();
        const MsrtCounters held = msrt_counters();
        ASSERT_EQ(held.sessions, 0);
        ASSERT_EQ(held.runtimeLoaded, 0);
    }

    void TearDown() override {
        const MsrtCounters held = msrt_counters();
        EXPECT_EQ(held.sessions, 0) << "a session was left open";
        EXPECT_EQ(held.plugins, 0) << "a plug-in was left registered";
        EXPECT_EQ(held.runtimeLoaded, 0) << "the runtime was left loaded";
        EXPECT_EQ(held.encoders, 0) << "an encoder was left open";
        EXPECT_EQ(held.lockedSurfaces, 0) << "an encoder left a surface locked";
        EXPECT_EQ(held.deviceHandles, 0) << "a device handle was left held";
        EXPECT_EQ(held.codecs, 0) << "a codec of the real mode was left open";
        const VadCounters driver = vad_counters();
        EXPECT_EQ(driver.drivers, 0) << "a VA display was left initialised";
        EXPECT_EQ(driver.abandoned, 0) << "VA objects were still alive at vaTerminate";
        ErrorTextStream::Empty();
    }

    // The tests of the Direct3D paths run the stand-in as a Windows runtime.
    static void UseDirect3D() { msrt_set_platform(MSRT_PLATFORM_DIRECT3D); }

    static std::vector<MsrtLogEntry> CallLog() {
        std::vector<MsrtLogEntry> log(static_cast<size_t>(msrt_call_log(nullptr, 0)));
        msrt_call_log(log.data(), static_cast<int>(log.size()));
        return log;
    }

    // The log as "name(argument)=result" items separated by "; ", the argument in
    // hexadecimal and left out when 0, for the calls of `only` (all when empty).
    static std::string CallText(const std::vector<MsrtCall>& only = {}) {
        std::string text;
        for (const MsrtLogEntry& entry : CallLog()) {
            bool wanted = only.empty();
            for (MsrtCall call : only) wanted = wanted || call == entry.call;
            if (!wanted) continue;
            if (!text.empty()) text += "; ";
            text += msrt_call_name(entry.call);
            if (entry.argument != 0) {
                char argument[32];
                std::snprintf(argument, sizeof(argument), "(0x%llx)", static_cast<unsigned long long>(entry.argument));
                text += argument;
            }
            text += "=" + std::to_string(entry.result);
        }
        return text;
    }

    static std::string Notes() {
        std::string notes(static_cast<size_t>(msrt_notes(nullptr, 0)) + 1, '\0');
        msrt_notes(notes.data(), static_cast<int>(notes.size()));
        notes.resize(notes.size() - 1);
        return notes;
    }

    // MFXInitEx through the dispatcher, asking for API 1.0 unless told otherwise.
    static mfxStatus OpenSession(mfxIMPL implementation, mfxSession* session, mfxU16 minor = 0) {
        mfxInitParam par{};
        par.Implementation = implementation;
        par.Version.Major = 1;
        par.Version.Minor = minor;
        *session = nullptr;
        return MFXInitEx(par, session);
    }
};
