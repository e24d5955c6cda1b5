// The behaviour table of Intel's Linux runtime run against Intel's real libmfxhw64 (see
// tests/standins/msdkruntime/RuntimeBehaviourTable.h); qsv_runtime_behaviour_test runs the
// same table against the stand-in.
#define BEHAVIOUR_NODE_DEVICE "0x3E92"
#include "standins/msdkruntime/RuntimeBehaviourTable.h"
