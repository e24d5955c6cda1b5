#pragma once

#include <cstdint>

#include "IFFMpegPaletteHelper.h"
#include "platform/CUnknownImpl.h"

extern "C" {
struct AVFilterContext;
struct AVFilterGraph;
struct AVFrame;
}

using TovimarInterface::ErrorCallback;

// Builds a 256-colour palette from a run of BGR24 pictures (palettegen) and maps
// pictures onto it (paletteuse), handing out PAL8 frames for GIF output. Both passes
// run on one thread: BeginPaletteGen, PaletteGen x n, EndPaletteGen, then
// BeginPaletteUse, PaletteUse x m, EndPaletteUse.
class CFFMpegPaletteHelper final
    : public CUnknownImpl<CFFMpegPaletteHelper, TovimarInterface::IFFMpegPaletteHelper> {
public:
    ~CFFMpegPaletteHelper();

    // Stores the callback and the picture size. A pass under way at another size is
    // ended (with a report), so that no picture is read at a size it was not given for.
    int Init(ErrorCallback errorCallback, int width, int height) override;
    int BeginPaletteGen() override;
    // bgr24 rows are width x 3 bytes rounded up to 4. Returns 0 in every case.
    int PaletteGen(const uint8_t* bgr24) override;
    // 1 when a palette came out of the pass.
    int EndPaletteGen() override;
    int BeginPaletteUse() override;
    // Stores the PAL8 picture into *out when one came out; it stays the helper's and is
    // valid until the next PaletteUse, EndPaletteUse or Init with a new size. Returns 0
    // in every case.
    int PaletteUse(const uint8_t* bgr24, AVFrame** out) override;
    // Ends the use pass and drops the palette. Returns 0.
    int EndPaletteUse() override;

private:
    // Creates "in", "out" (restricted to `sinkFormat`) and, for the use pass, "in_pal",
    // and links them around the parsed `filters` through a "format" filter. Reports
    // with `pass` ("BeginPaletteGen" or "BeginPaletteUse") and returns false on failure.
    bool BuildGraph(const wchar_t* pass, const char* filters, const wchar_t* parseText, const char* formats,
                    int sinkFormat, bool withPalette);
    bool AllocInputFrame(const wchar_t* pass);
    // Pushes `bgr24` into `source` in place of the input frame's own picture, which is
    // put back afterwards on every path.
    int PushPicture(AVFilterContext* source, const uint8_t* bgr24);
    void FreePass();  // graph, its filters, input and output frames
    static void FreeInputFrame(AVFrame** frame);

    int framesFed_ = 0;
    int palettePending_ = 0;
    int paletteEndPending_ = 0;
    int generating_ = 0;
    int width_ = 0;
    int height_ = 0;
    ErrorCallback errorCallback_ = nullptr;
    AVFilterGraph* graph_ = nullptr;
    AVFilterContext* bufferSrc_ = nullptr;   // "in"
    AVFilterContext* bufferSink_ = nullptr;  // "out"
    AVFilterContext* paletteSrc_ = nullptr;  // "in_pal", use pass only
    AVFrame* inputFrame_ = nullptr;          // BGR24 picture of its own (av_image_alloc)
    AVFrame* outputFrame_ = nullptr;         // last PAL8 picture handed out
    AVFrame* palettePicture_ = nullptr;      // 16 x 16 BGR24, from EndPaletteGen
};
