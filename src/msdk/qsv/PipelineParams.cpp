#include "msdk/qsv/PipelineParams.h"

PipelineParams::PipelineParams() = default;

// Members go in reverse order: the output array's storage first (not the strings it
// points to), then the input names and their list.
PipelineParams::~PipelineParams() = default;
