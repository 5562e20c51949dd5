// Lorvent's load and unload: nothing to do; what it keeps is made on first use.
