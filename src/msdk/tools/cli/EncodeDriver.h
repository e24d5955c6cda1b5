// The stand-alone encoder's entry point and its pipeline factory. The executable
// (tools/) converts its arguments to wide text and returns wmain's result, whose low 8
// bits the shell sees. No exported function of the library calls these.
#pragma once

#include "msdk/qsv/CEncodingPipeline.h"
#include "msdk/qsv/PipelineParams.h"

// A new pipeline for the record: the region pipeline when region encoding is asked
// for, else the rotation pipeline for a rotation angle, else the plain pipeline; null
// when the object cannot be made.
CEncodingPipeline* CreatePipeline(PipelineParams* pParams);

// Parses the command line, builds, initialises and runs the pipeline from the input
// files to the output files, recovering a lost or failed device a bounded number of
// times in a row. Returns 0 on success, 1 for a command line refused (with the help),
// otherwise the failing status; the failure lines go to ErrorTextStream, which is not
// printed. `arguments` (entry 0 the program's name) must outlive the call.
int wmain(int argumentCount, wchar_t* arguments[]);

// Recoveries of a lost or failed device, in a row, before a run is given up.
constexpr int kMaxDeviceRecoveries = 10;
