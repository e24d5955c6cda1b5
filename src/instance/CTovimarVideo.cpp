#include "instance/CTovimar.h"

// Video feeding: not built yet.
int CTovimar::EncodeImage(int, uint8_t*) { return 0; }
int CTovimar::WritePacket(int, const uint8_t*, int, int) { return 0; }
int CTovimar::EncodeAVFrame(int, AVFrame*) { return 0; }
int CTovimar::EncodePlanes(int, const VideoPlanes*) { return 0; }
bool CTovimar::write_video_packet(AVPacket*, CTovimar*) { return true; }
