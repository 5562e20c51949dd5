// kvr_ridgeon login / logout / hidden-read / hidden-write: the login side of
// Ridgeon on the machine this process runs on.
#pragma once

// The whole command line; the process's exit code.
int LoginCommand(int argc, char** argv);
