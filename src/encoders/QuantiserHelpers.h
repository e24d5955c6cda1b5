// Quantiser helpers shared by the OpenH264 encoder, the NVENC set-up and the Quick
// Sync front end.
#pragma once

// The magnitude of a quantiser factor of the codec context (the sign only selects
// the media library's own behaviour).
float QpFactorAbs(float value);
// A quantiser within H.264's 0..51.
int ClampQp(int qp);
