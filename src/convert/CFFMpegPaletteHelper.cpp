/*
 * Runs FFmpeg's palettegen and paletteuse filters in a filter graph that is built by hand for one
 * pass at a time. Both Begin methods clear the previous pass, have BuildGraph wire buffer source,
 * filter, format filter and sink, and add an input frame through which PushPicture feeds the
 * caller's pixels. The two passes share graph_ and its endpoints, so starting one ends the other;
 * generating_ marks a generation pass and a non-null paletteSrc_ a use pass. Only palettePicture_
 * outlives a pass: EndPaletteGen makes it, PaletteUse feeds it into the second graph and
 * EndPaletteUse drops it. Failures go to the error callback, and FreePass is the common way back
 * to the idle state.
 */
#include "convert/CFFMpegPaletteHelper.h"

#include <cstdio>
#include <memory>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "common/ErrorReport.h"
#include "common/MediaPointers.h"

namespace {

constexpr int kPaletteSide = 16;  // the palette is a 16 x 16 picture, one pixel per colour
// Every push is processed at once (PUSH) and leaves the caller's frame as it was
// (KEEP_REF): the graph copies pictures that have no reference-counted buffer.
constexpr int kPushFlags = AV_BUFFERSRC_FLAG_KEEP_REF | AV_BUFFERSRC_FLAG_PUSH;

// Writes the options of a "buffer" source for BGR24 pictures, for instance video_size=640x480 for
// a 640 by 480 picture. Even with the longest possible integers the text stays below 90
// characters, so 128 are enough; a longer option string needs that sum done again.
void BufferArgs(char (&args)[128], int width, int height) {
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/10:pixel_aspect=1/1", width, height,
                  static_cast<int>(AV_PIX_FMT_BGR24));
}

}  // namespace

CFFMpegPaletteHelper::~CFFMpegPaletteHelper() {
    FreePass();
    av_frame_free(&palettePicture_);
}

// The pixels come from av_image_alloc and have no reference-counted buffer, so av_frame_free would
// not release them. They are freed through data[0] first, which must therefore point to the
// frame's own block at this moment. A null frame returns early because data[0] could not be read
// from it.
void CFFMpegPaletteHelper::FreeInputFrame(AVFrame** frame) {
    if (*frame == nullptr) return;
    av_freep(&(*frame)->data[0]);
    av_frame_free(frame);
}

// Can be called in any state, also on a half-built pass, since what it frees is set to null. The
// palette is not part of a pass and stays.
void CFFMpegPaletteHelper::FreePass() {
    // Freeing the graph frees its filter contexts too, so the three pointers below would dangle if
    // they were kept. Clearing paletteSrc_ also makes PaletteUse refuse pictures until the next
    // BeginPaletteUse.
    avfilter_graph_free(&graph_);
    bufferSrc_ = nullptr;
    bufferSink_ = nullptr;
    paletteSrc_ = nullptr;
    FreeInputFrame(&inputFrame_);
    av_frame_free(&outputFrame_);
    generating_ = 0;
}

int CFFMpegPaletteHelper::Init(ErrorCallback errorCallback, int width, int height) {
    errorCallback_ = errorCallback;
    // A pass's graph and input frame are made for the size it began with: a pass under
    // way ends with a new size, and the next pass begins at that size. The palette
    // itself does not depend on the size and is kept.
    if (graph_ != nullptr && (width != width_ || height != height_)) {
        report_errorf(errorCallback_, 0, L"Init: the palette %ls pass of %dx%d pictures ends: the size is now %dx%d",
                      paletteSrc_ != nullptr ? L"use" : L"generation", width_, height_, width, height);
        FreePass();
        palettePending_ = 0;
        paletteEndPending_ = 0;
    }
    // Without a graph, or at an unchanged size, Init does no more than store its arguments; the
    // next Begin call reads the size from here.
    width_ = width;
    height_ = height;
    return 1;
}

// Works on the graph_ that the caller has allocated. On failure the filters created so far stay in
// the graph, and both callers then run FreePass. On success the graph is configured and ready for
// pictures.
bool CFFMpegPaletteHelper::BuildGraph(const wchar_t* pass, const char* filters, const wchar_t* parseText,
                                      const char* formats, int sinkFormat, bool withPalette) {
    AVFilterInOut* rawInputs = nullptr;
    AVFilterInOut* rawOutputs = nullptr;
    // The lists returned here name the pads that the parsed filter leaves open: inputs to be fed,
    // outputs to be drained.
    int ret = avfilter_graph_parse2(graph_, filters, &rawInputs, &rawOutputs);
    FilterInOutPtr inputs(rawInputs);
    FilterInOutPtr outputs(rawOutputs);
    // Parsing can succeed and still leave too few open pads. The links below dereference inputs,
    // outputs and, with a palette, inputs->next, so a missing one is turned into an error here.
    if (ret >= 0 && (!inputs || !outputs || (withPalette && !inputs->next))) ret = AVERROR(EINVAL);
    if (ret < 0) {
        report_errorf(errorCallback_, ret, L"%ls: %ls", pass, parseText);
        return false;
    }

    char args[128];
    BufferArgs(args, width_, height_);
    ret = avfilter_graph_create_filter(&bufferSrc_, avfilter_get_by_name("buffer"), "in", args, nullptr, graph_);
    if (ret < 0) {
        report_errorf(errorCallback_, ret, L"%ls: Failed to avfilter_graph_create_filter(in)", pass);
        return false;
    }
    ret = avfilter_graph_create_filter(&bufferSink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                       graph_);
    if (ret < 0) {
        report_errorf(errorCallback_, ret, L"%ls: Failed to avfilter_graph_create_filter(out)", pass);
        return false;
    }
    const AVPixelFormat sinkFormats[1] = {static_cast<AVPixelFormat>(sinkFormat)};
    // The sink's format list is handed over as raw bytes, here a single entry. The option belongs
    // to the filter's private context, hence the search in children, and it has to be set before
    // the graph is configured because formats are negotiated there. The entry must also occur in
    // `formats`, or the format filter and the sink have nothing in common.
    ret = av_opt_set_bin(bufferSink_, "pix_fmts", reinterpret_cast<const uint8_t*>(sinkFormats), sizeof sinkFormats,
                         AV_OPT_SEARCH_CHILDREN);
    if (ret < 0) {
        report_errorf(errorCallback_, ret, L"%ls: Failed to av_opt_set_bin", pass);
        return false;
    }
    ret = avfilter_link(bufferSrc_, 0, inputs->filter_ctx, inputs->pad_idx);
    if (ret < 0) {
        report_errorf(errorCallback_, ret, L"%ls: Failed to avfilter_link", pass);
        return false;
    }
    if (withPalette) {
        // The palette enters as an ordinary 16 x 16 picture whatever the size of the video, so its
        // source gets its own arguments.
        BufferArgs(args, kPaletteSide, kPaletteSide);
        ret = avfilter_graph_create_filter(&paletteSrc_, avfilter_get_by_name("buffer"), "in_pal", args, nullptr,
                                           graph_);
        if (ret < 0) {
            report_errorf(errorCallback_, ret, L"%ls: Failed to avfilter_graph_create_filter", pass);
            return false;
        }
        ret = avfilter_link(paletteSrc_, 0, inputs->next->filter_ctx, inputs->next->pad_idx);
        if (ret < 0) {
            report_errorf(errorCallback_, ret, L"%ls: Failed to avfilter_link", pass);
            return false;
        }
    }
    // The list only describes pads; the filters themselves belong to the graph and stay.
    inputs.reset();

    AVFilterContext* format = nullptr;
    ret = avfilter_graph_create_filter(&format, avfilter_get_by_name("format"), "format", formats, nullptr, graph_);
    if (ret < 0) {
        report_errorf(errorCallback_, ret, L"%ls: Failed to avfilter_graph_create_filter(format)", pass);
        return false;
    }
    ret = avfilter_link(outputs->filter_ctx, outputs->pad_idx, format, 0);
    if (ret >= 0) ret = avfilter_link(format, 0, bufferSink_, 0);
    if (ret < 0) {
        report_errorf(errorCallback_, ret, L"%ls: Failed to avfilter_link", pass);
        return false;
    }
    outputs.reset();

    // Checks the links and negotiates formats, so it has to come after the last filter is linked.
    ret = avfilter_graph_config(graph_, nullptr);
    if (ret < 0) {
        report_errorf(errorCallback_, ret, L"%ls: Failed to avfilter_graph_config", pass);
        return false;
    }
    return true;
}

// A failure may leave a frame without pixels in inputFrame_; FreePass in the caller clears it
// away.
bool CFFMpegPaletteHelper::AllocInputFrame(const wchar_t* pass) {
    inputFrame_ = av_frame_alloc();
    if (inputFrame_ == nullptr) {
        report_errorf(errorCallback_, 0, L"%ls: Failed to av_frame_alloc", pass);
        return false;
    }
    // The alignment of 4 sets the row length that callers must keep to: a picture 5 pixels wide
    // has 15 bytes of colour per row and a linesize of 16. PushPicture swaps only the data
    // pointer, so this linesize is also used to read the caller's picture.
    int ret = av_image_alloc(inputFrame_->data, inputFrame_->linesize, width_, height_, AV_PIX_FMT_BGR24, 4);
    if (ret < 0) {
        report_errorf(errorCallback_, ret, L"%ls: Failed to av_image_alloc", pass);
        return false;
    }
    inputFrame_->width = width_;
    inputFrame_->height = height_;
    inputFrame_->format = AV_PIX_FMT_BGR24;
    return true;
}

// Spares a copy into the input frame: the frame lends its size, format and linesize while data[0]
// points to the caller's pixels. The graph makes its own copy during the call, so the caller may
// reuse the memory afterwards.
int CFFMpegPaletteHelper::PushPicture(AVFilterContext* source, const uint8_t* bgr24) {
    uint8_t* own = inputFrame_->data[0];
    inputFrame_->data[0] = const_cast<uint8_t*>(bgr24);
    int ret = av_buffersrc_add_frame_flags(source, inputFrame_, kPushFlags);
    // Without this FreeInputFrame would free the caller's memory and leak the frame's own block.
    inputFrame_->data[0] = own;
    return ret;
}

int CFFMpegPaletteHelper::BeginPaletteGen() {
    FreePass();  // a new pass replaces the one under way
    generating_ = 0;
    framesFed_ = 0;
    if (avfilter_get_by_name("buffer") == nullptr || avfilter_get_by_name("buffersink") == nullptr) {
        report_bare(errorCallback_, L"BeginPaletteGen: buffersrc or buffersink is nullptr.");
        return 0;
    }
    graph_ = avfilter_graph_alloc();
    if (graph_ == nullptr) {
        report_bare(errorCallback_, L"BeginPaletteGen: Failed to avfilter_graph_alloc.");
        return 0;
    }
    // The palette gets all 256 colours: none is kept back for transparency.
    if (!BuildGraph(L"BeginPaletteGen", "palettegen=reserve_transparent=0",
                    L"Failed to avfilter_graph_parse2(palettegen)",
                    "bgra|bgr24|rgb565le|rgb555le|rgb444le|rgb8|bgr8|rgb4_byte|bgr4_byte|gray|pal8|monob",
                    AV_PIX_FMT_BGR24, false) ||
        !AllocInputFrame(L"BeginPaletteGen")) {
        FreePass();
        return 0;
    }
    // Set only after the graph and the input frame both exist, so PaletteGen and EndPaletteGen can
    // use them without further checks.
    generating_ = 1;
    return 1;
}

// Feeds one picture to palettegen, which only gathers colour statistics for now; the palette comes
// out at the end of input in EndPaletteGen.
int CFFMpegPaletteHelper::PaletteGen(const uint8_t* bgr24) {
    if (!generating_) {
        report_error(errorCallback_, L"PaletteGen: no generation pass (BeginPaletteGen first)", 0);
        return 0;
    }
    if (bgr24 == nullptr) {
        report_error(errorCallback_, L"PaletteGen: bgr24 is nullptr", 0);
        return 0;
    }
    int ret = PushPicture(bufferSrc_, bgr24);
    ++framesFed_;
    if (ret < 0) report_error(errorCallback_, L"PaletteGen: Failed to av_buffersrc_add_frame_flags", ret);
    return 0;
}

int CFFMpegPaletteHelper::EndPaletteGen() {
    if (!generating_) {
        report_error(errorCallback_, L"EndPaletteGen: no generation pass (BeginPaletteGen first)", 0);
        return 0;
    }
    // With no picture there is nothing to build a palette from. This return comes before the old
    // palette is freed, so an earlier one stays usable.
    if (framesFed_ == 0) {
        report_error(errorCallback_, L"EndPaletteGen: no picture was fed", 0);
        FreePass();
        return 0;
    }

    // The pass replaces the palette of an earlier one, also when it yields none.
    av_frame_free(&palettePicture_);
    int result = 0;
    // A null frame marks the end of the stream, which is what makes palettegen compute its
    // palette.
    int ret = av_buffersrc_add_frame_flags(bufferSrc_, nullptr, kPushFlags);  // end of input
    if (ret < 0) {
        report_error(errorCallback_, L"EndPaletteGen: Failed to av_buffersrc_add_frame", ret);
    } else if ((ret = avfilter_graph_request_oldest(graph_)) < 0) {
        report_error(errorCallback_, L"EndPaletteGen: Failed to avfilter_graph_request_oldest", ret);
    } else {
        FramePtr sinkFrame(av_frame_alloc());
        FramePtr picture;
        if (!sinkFrame) {
            report_bare(errorCallback_, L"EndPaletteGen: Failed to av_frame_alloc");
        } else if ((ret = av_buffersink_get_frame_flags(bufferSink_, sinkFrame.get(),
                                                        AV_BUFFERSINK_FLAG_NO_REQUEST)) < 0) {
            report_error(errorCallback_, L"EndPaletteGen: Failed to av_buffersink_get_frame_flags", ret);
        } else {
            picture.reset(av_frame_alloc());
            if (picture) {
                picture->width = kPaletteSide;
                picture->height = kPaletteSide;
                picture->format = AV_PIX_FMT_BGR24;
                if (av_frame_get_buffer(picture.get(), 4) < 0) picture.reset();
            }
            if (!picture) {
                report_bare(errorCallback_, L"EndPaletteGen: Failed to alloc_picture");
            } else {
                // Copies 16 rows of 48 bytes, 768 in all. The two linesizes may differ, so the
                // rows are copied by plane and not as one block. The copy has a reference-counted
                // buffer of its own and does not depend on the graph that is freed below.
                av_image_copy_plane(picture->data[0], picture->linesize[0], sinkFrame->data[0],
                                    sinkFrame->linesize[0], kPaletteSide * 3, kPaletteSide);
                palettePicture_ = picture.release();
                result = 1;
            }
        }
    }
    // The pass ends here whether or not it gave a palette, so another one needs BeginPaletteGen
    // again.
    FreePass();
    return result;
}

int CFFMpegPaletteHelper::BeginPaletteUse() {
    FreePass();  // a new pass replaces the one under way
    // The palette has still to be sent into this new graph. Whether one exists is checked by
    // PaletteUse and not here.
    palettePending_ = 1;
    paletteEndPending_ = 0;
    if (avfilter_get_by_name("buffer") == nullptr || avfilter_get_by_name("buffersink") == nullptr) {
        report_bare(errorCallback_, L"BeginPaletteUse: buffersrc or buffersink is nullptr.");
        return 0;
    }
    graph_ = avfilter_graph_alloc();
    if (graph_ == nullptr) {
        report_bare(errorCallback_, L"BeginPaletteUse: Failed to avfilter_graph_alloc.");
        return 0;
    }
    // Pictures go to the first input of paletteuse, the palette to its second.
    if (!BuildGraph(L"BeginPaletteUse", "paletteuse", L"Failed to avfilter_graph_parse2(paletteuse)",
                    "rgb8|bgr8|rgb4_byte|bgr4_byte|gray|pal8", AV_PIX_FMT_PAL8, true) ||
        !AllocInputFrame(L"BeginPaletteUse")) {
        FreePass();
        return 0;
    }
    return 1;
}

// Since the return value is always 0, a caller can recognise success only by *out, which is
// written only when a picture came out; setting it to null before the call makes the two cases
// distinct.
int CFFMpegPaletteHelper::PaletteUse(const uint8_t* bgr24, AVFrame** out) {
    if (paletteSrc_ == nullptr) {
        report_error(errorCallback_, L"PaletteUse: no use pass (BeginPaletteUse first)", 0);
        return 0;
    }
    if (bgr24 == nullptr || out == nullptr) {
        report_error(errorCallback_, L"PaletteUse: bgr24 or out is nullptr", 0);
        return 0;
    }
    // Once the palette has been sent, palettePicture_ is no longer needed by the pass, so the
    // check applies only while it is pending.
    if (palettePending_ && palettePicture_ == nullptr) {
        report_error(errorCallback_, L"PaletteUse: no palette (EndPaletteGen first)", 0);
        return 0;
    }

    int ret = PushPicture(bufferSrc_, bgr24);
    if (ret < 0) {
        report_error(errorCallback_, L"PaletteUse: Failed to av_buffersrc_add_frame_flags", ret);
        return 0;
    }
    // The palette goes in with the first picture, and its input is closed with the second.
    if (palettePending_) {
        palettePicture_->key_frame = 1;
        palettePicture_->pict_type = AV_PICTURE_TYPE_I;
        // KEEP_REF leaves palettePicture_ with the helper, so a later use pass can send the same
        // palette again as long as EndPaletteUse has not dropped it.
        ret = av_buffersrc_add_frame_flags(paletteSrc_, palettePicture_, kPushFlags);
        if (ret < 0) {
            report_error(errorCallback_, L"PaletteUse: Failed to av_buffersrc_add_frame_flags", ret);
            return 0;
        }
    }
    // Runs once per pass, on the call after the one that sent the palette. The flag is cleared
    // first, so a failure does not close the input twice.
    if (paletteEndPending_) {
        paletteEndPending_ = 0;
        ret = av_buffersrc_add_frame_flags(paletteSrc_, nullptr, kPushFlags);
        if (ret < 0) {
            report_error(errorCallback_, L"PaletteUse: Failed to av_buffersrc_add_frame", ret);
            return 0;
        }
        ret = avfilter_graph_request_oldest(graph_);
        if (ret < 0) {
            report_error(errorCallback_, L"PaletteUse: Failed to avfilter_graph_request_oldest", ret);
            return 0;
        }
    }

    if (outputFrame_ == nullptr) {
        outputFrame_ = av_frame_alloc();
        if (outputFrame_ == nullptr) {
            report_bare(errorCallback_, L"PaletteUse: Failed to av_frame_alloc");
            return 0;
        }
    } else {
        // Releases the picture handed out by the previous call, which is why that one is valid
        // only until now. The frame structure itself is reused.
        av_frame_unref(outputFrame_);
    }
    ret = av_buffersink_get_frame_flags(bufferSink_, outputFrame_, AV_BUFFERSINK_FLAG_NO_REQUEST);
    if (ret >= 0)
        *out = outputFrame_;
    else
        report_error(errorCallback_, L"PaletteUse: Failed to av_buffersink_get_frame_flags", ret);

    // Moves from "send the palette" to "close its input", also when the sink gave no picture,
    // because the palette has gone in by now and must not be sent twice. From the third picture on
    // both flags are 0 and only pictures are pushed.
    if (palettePending_) paletteEndPending_ = 1;
    palettePending_ = 0;
    return 0;
}

int CFFMpegPaletteHelper::EndPaletteUse() {
    // The palette goes in any case, so a further use pass needs a new generation pass first.
    if (paletteSrc_ != nullptr) FreePass();  // a generation pass under way is left alone
    av_frame_free(&palettePicture_);
    palettePending_ = 0;
    paletteEndPending_ = 0;
    return 0;
}
