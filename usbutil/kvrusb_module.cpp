// KVRUSB's exports are added here, each with its entry in KVRUSB.def, as the
// functions they stand for are built. Until then the library exports nothing.
