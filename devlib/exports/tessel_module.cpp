// Tessel's load and unload: nothing to do. Its process-wide state is made on
// first use (tessel_state.cpp), so a load needs no hook.
