#include "instance/CTovimar.h"

// Encoder probes: no engine can be probed yet.
int CTovimar::ProbeEncoder(int, int* ok) {
    if (ok) *ok = 0;
    return 0;
}
