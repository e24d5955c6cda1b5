// The stand-alone encoder's command line: fills a pipeline parameter record from
// the program's wide argument vector.
#pragma once

#include <mfx/mfxdefs.h>

#include "msdk/qsv/PipelineParams.h"

// `strInput` is the argument vector (entry 0 the program's name), `nArgNum` the low
// 8 bits of its count, `pParams` a freshly constructed record. Returns 0 when the
// command line is accepted; MFX_ERR_UNSUPPORTED after printing the help with the
// reason; MFX_ERR_NULL_PTR, after a line in ErrorTextStream, for a NULL record or
// argument. On a failure the record may be partly filled. The output file names
// point into `strInput`, which must outlive the record.
mfxStatus ParseInputString(wchar_t* strInput[], mfxU8 nArgNum, PipelineParams* pParams);
