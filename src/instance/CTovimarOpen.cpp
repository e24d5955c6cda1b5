#include "instance/CTovimar.h"

// Opening and closing an output file: not built yet.
int CTovimar::Open(ErrorCallback, const char*, const TovimarOpenParams*) { return 0; }

void CTovimar::Close() {}
