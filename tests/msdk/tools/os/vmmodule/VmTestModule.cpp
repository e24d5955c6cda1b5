// Exports one function under an unmangled C name that answers 42.
extern "C" __attribute__((visibility("default"))) int VmTestModuleAnswer() { return 42; }
