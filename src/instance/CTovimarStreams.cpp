#include "instance/CTovimar.h"

// Stream and encoder set-up: not built yet.
AVStream* CTovimar::add_video_stream(AVFormatContext*, AVCodecID, bool, int) { return nullptr; }
AVStream* CTovimar::add_audio_stream(AVFormatContext*, AVCodecID) { return nullptr; }
int CTovimar::open_video(AVStream*) { return 0; }
int CTovimar::open_audio(AVStream*) { return 0; }
int CTovimar::open_audio_resampler(int, const WAVEFORMATEX*) { return 0; }
void CTovimar::flush_encoders() {}
