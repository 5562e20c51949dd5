// KVRUSB's load and unload: nothing to do. Its process-wide state is made on
// first use (usbutil_state.cpp), so a load needs no hook, and the trace file
// is closed by the process's exit like any other open file.
