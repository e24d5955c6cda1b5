// A minimal host: sees only the public headers and reaches the library through dlopen.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "Tovimar.h"

using namespace TovimarInterface;

// Loads the library at run time, resolves five creation functions by name and drives the objects
// they hand out through their interfaces alone. The shared instance is exercised first, then the
// stream mix, the two scalers and the palette helper, which each carry a reference count. A failed
// CHECK prints its place and raises this counter but lets the run go on, so one run can show
// several failures. The counter decides the exit code at the end.
static int failures = 0;
#define CHECK(cond)                                                        \
    do {                                                                   \
        if (!(cond)) {                                                     \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                    \
        }                                                                  \
    } while (0)

static void OnError(const wchar_t* text) { std::fprintf(stderr, "library reported: %ls\n", text); }

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "libTovimar.so";
    // RTLD_NOW binds undefined functions here, so a missing dependency shows up as a dlopen error
    // instead of ending the program at some later call.
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    auto createInstance = reinterpret_cast<PFN_CreateTovimarInstance>(dlsym(module, "CreateTovimarInstance"));
    auto createBgr = reinterpret_cast<PFN_CreateFFMpegBGR24Scale>(dlsym(module, "CreateFFMpegBGR24Scale"));
    auto createImage = reinterpret_cast<PFN_CreateFFMpegImageScale>(dlsym(module, "CreateFFMpegImageScale"));
    auto createMix = reinterpret_cast<PFN_CreateFFMpegPCMStreamMix>(dlsym(module, "CreateFFMpegPCMStreamMix"));
    auto createPalette =
        reinterpret_cast<PFN_CreateFFMpegPaletteHelper>(dlsym(module, "CreateFFMpegPaletteHelper"));
    CHECK(createInstance && createBgr && createImage && createMix && createPalette);
    CHECK(dlsym(module, "report_error") == nullptr);  // internals stay hidden
    // CHECK only counts, so a missing creator has to end the run here, before the calls through it
    // below.
    if (!createInstance) return 1;

    ITovimar* a = nullptr;
    ITovimar* b = nullptr;
    createInstance(&a);
    createInstance(&b);
    CHECK(a != nullptr && a == b);
    // Starts out non-null, pointing at itself, so the null test below proves that QueryInterface
    // cleared it.
    void* out = &out;
    GUID iid{};
    CHECK(a->QueryInterface(iid, &out) == E_NOINTERFACE && out == nullptr);
    // The shared instance answers 0 both ways, unlike the mix below, whose count goes 2, 1, 0.
    CHECK(a->AddRef() == 0 && a->Release() == 0);
    CHECK(a->GetVideoFrameCount() == 0);
    CHECK(a->GetBytesWritten() == 0);
    CHECK(a->GetAudioMs() == 0);
    CHECK(a->GetSourceBuffer() == nullptr);
    a->SetMaxAudioMs(0);
    AVFrame* frame = a->AllocFrame(32, 32);
    CHECK(frame != nullptr);
    a->FreeFrame(frame);
    CHECK(a->Open(OnError, nullptr, nullptr) == 0);
    a->Close();
    int ok = 7;
    // ok starts at 7, so reading 0 afterwards proves the call wrote it.
    CHECK(a->ProbeEncoder(7, &ok) == 0 && ok == 0);

    IFFMpegPCMStreamMix* mix = nullptr;
    createMix(&mix);
    CHECK(mix != nullptr);
    if (mix) {
        // A new object already holds one reference, hence 2 here. The second Release reaches 0,
        // and the pointer must not be used after that.
        CHECK(mix->AddRef() == 2);
        CHECK(mix->Release() == 1);
        CHECK(mix->Release() == 0);
    }
    IFFMpegBGR24Scale* bgr = nullptr;
    createBgr(&bgr);
    CHECK(bgr != nullptr);
    if (bgr) CHECK(bgr->Release() == 0);
    IFFMpegImageScale* image = nullptr;
    createImage(&image);
    CHECK(image != nullptr);
    if (image) CHECK(image->Release() == 0);
    IFFMpegPaletteHelper* palette = nullptr;
    createPalette(&palette);
    CHECK(palette != nullptr);
    if (palette) {
        CHECK(palette->Init(OnError, 16, 16) == 1);
        CHECK(palette->Release() == 0);
    }

    // The library stays loaded until exit (as in a host process), so leak reports keep their stacks.
    (void)module;
    if (failures) std::fprintf(stderr, "%d check(s) failed\n", failures);
    else std::printf("host program: all checks passed\n");
    return failures ? 1 : 0;
}
