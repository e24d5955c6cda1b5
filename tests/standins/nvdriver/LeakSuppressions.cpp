// Linked into the NVENC test programs. The stand-in driver encodes through libx265,
// which keeps one internal allocation past the closing of its encoder; that block is
// libx265's own and is left out of the leak report of sanitizer builds.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
