// The stand-alone encoder's help text.
#pragma once

// Prints the version line, then "ERROR: " with `errorFormat` formatted from the
// further arguments (when it is not NULL), then the help, all to the console.
// `errorFormat` follows glibc's wide conventions ("%ls" for a wide string) and is
// always one of the program's own texts.
void PrintUsage(const wchar_t* programName, const wchar_t* errorFormat, ...);
