// The behaviour table of Intel's Linux runtime run against the stand-in in its default
// mode (see RuntimeBehaviourTable.h); va_runtime_behaviour_test runs it against the real one.
#define BEHAVIOUR_NODE_DEVICE "0x4680"
#include "RuntimeBehaviourTable.h"
