// rezo_eval --sweep: the sweep road beside the direct road on whole images
// and on the swept bands, with DET curves and one finger's stitched images.
#pragma once

#include "apps/rezo_eval/eval_arguments.h"

namespace kvr::apps {

// `rezo_eval --sweep ...` once its command line is read; the process's exit code.
int SweepMain(const EvalArguments& arguments);

// The sweep road's usage text on standard error; 2.
int SweepUsage();

}  // namespace kvr::apps
