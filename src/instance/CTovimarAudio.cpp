#include "instance/CTovimar.h"

// Audio feeding: not built yet.
int CTovimar::WriteAudio(const uint8_t*, int) { return 0; }
int CTovimar::WriteAudioPlanar(const uint8_t*, const uint8_t*, int) { return 0; }
int CTovimar::limit_audio_duration(int) { return 0; }
int CTovimar::encode_and_write_audio(const uint8_t*, const uint8_t*, int) { return 0; }
