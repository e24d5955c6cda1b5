#include "encoders/COpenH264Encoder.h"

// Not built yet: Init refuses.
COpenH264Encoder::~COpenH264Encoder() { Close(); }

void COpenH264Encoder::Close() {}

bool COpenH264Encoder::Encode(AVPacket*, const AVFrame*, int* gotPacket) {
    if (gotPacket) *gotPacket = 0;
    return false;
}

bool COpenH264Encoder::Init(ErrorCallback, int, int, int, int, int, bool, int, AVCodecContext*) { return false; }

float QpFactorAbs(float value) { return value < 0 ? -value : value; }
int ClampQp(int qp) { return qp < 0 ? 0 : (qp > 51 ? 51 : qp); }
