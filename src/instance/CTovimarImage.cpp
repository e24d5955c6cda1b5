#include "instance/CTovimar.h"

// Image conversion and flipping: not built yet.
int CTovimar::ImageConv(const uint8_t*, AVFrame*, int, int, int, int, int, int, int, int, int) { return 0; }
int CTovimar::FlipImage(uint8_t*, uint8_t*, int, int, int, int, int, int) { return 0; }
