// The error-text stream for the fuzz targets. The library's own keeps its text in a
// constant-initialised string, which clang does not accept with this standard
// library; the targets run on one thread and need no lock.
#include "msdk/common/ErrorTextStream.h"

namespace {

std::wstring& StreamText() {
    static std::wstring text;
    return text;
}

}  // namespace

void ErrorTextStream::Append(std::wstring_view text) { StreamText().append(text); }

std::wstring ErrorTextStream::Text() { return StreamText(); }

void ErrorTextStream::Empty() { StreamText().clear(); }
