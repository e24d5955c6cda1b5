// The process-wide text into which the Media SDK code writes one line per failed
// check. Nothing is shown when a line is written; the Quick Sync front end copies the
// whole text into its report to the host, and each new encoding pipeline empties it.
//
// A capability probe may run on one thread while a recording runs on another, so
// every use takes the stream's lock.
#pragma once

#include <string>
#include <string_view>

class ErrorTextStream {
public:
    // Appends `text` in one insertion.
    static void Append(std::wstring_view text);
    // A copy of everything appended so far; the text stays in place.
    static std::wstring Text();
    // Sets the text to the empty string.
    static void Empty();

    ErrorTextStream() = delete;
};
