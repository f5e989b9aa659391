// Compiles nothing of its own: this target only builds the precompiled
// headers the libraries share.
