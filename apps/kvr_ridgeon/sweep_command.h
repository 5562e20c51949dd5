// kvr_ridgeon sweep: one KVRRX720Extract on the machine this process runs on.
#pragma once

// `kvr_ridgeon sweep ...`'s whole command line; the process's exit code.
int SweepCommand(int argc, char** argv);
