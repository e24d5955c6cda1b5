// The behaviour table of Intel's Linux runtimes run against the real one that
// TOVIMAR_VA_RUNTIME names, libmfxhw64 (the default) or libmfx-gen (see
// tests/standins/msdkruntime/RuntimeBehaviourTable.h, which shows its render node with the
// device id that runtime is loaded for); qsv_runtime_behaviour_test runs the same table
// against the stand-in.
#include "standins/msdkruntime/RuntimeBehaviourTable.h"

namespace behaviour {

// The runtime the dispatcher loaded is the one named, by the API version it reports to
// the 1.35 dispatcher: libmfxhw64 1.35, libmfx-gen 1.255 (for any 1.x version asked).
TEST_F(Behaviour, TheRuntimeIsTheOneNamed) {
    ASSERT_EQ(Open(MFX_IMPL_HARDWARE), MFX_ERR_NONE);
    mfxVersion version{};
    ASSERT_EQ(MFXQueryVersion(session_, &version), MFX_ERR_NONE);
    EXPECT_EQ(std::to_string(version.Major) + "." + std::to_string(version.Minor),
              (PerRuntime<const char*>{"1.35", "1.255"}()))
        << RuntimeName(ProgramRuntime());
}

}  // namespace behaviour
