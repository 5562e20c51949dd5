// Tessel's exports are added here, each with its entry in Tessel.def, as the
// functions they stand for are built. Until then the library exports nothing.
