// The shared library is the whole static core (linked with --whole-archive);
// the version script keeps only the five factories visible.
