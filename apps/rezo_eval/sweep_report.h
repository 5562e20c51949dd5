// rezo_eval --sweep: the sweep road beside the direct road on whole images
// and on the swept bands, with DET curves and one finger's stitched images.
#pragma once

namespace kvr::apps {

// The whole command line of `rezo_eval --sweep ...`; the process's exit code.
int SweepMain(int argc, char** argv);

}  // namespace kvr::apps
