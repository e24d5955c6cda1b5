// A codec record of the library's own. libavcodec cannot take outside codecs, so the
// library keeps these in its own registry (CCodecRegistry) and drives them itself
// through CLibraryEncoder; libavcodec never sees one of these records.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

struct LibraryCodecDefault {
    const char* key;    // an option of AVCodecContext, e.g. "b", "qmin", "g"
    const char* value;  // its default for this codec
};

struct LibraryCodec {
    const char* name;
    const char* longName;
    AVMediaType type;
    AVCodecID id;
    int capabilities;                     // AV_CODEC_CAP_* flags
    const AVPixelFormat* pixelFormats;    // terminated by AV_PIX_FMT_NONE, or NULL
    const AVClass* privateClass;          // class of the private state, or NULL
    int privateDataSize;                  // bytes of private state; it starts with an AVClass*
    const LibraryCodecDefault* defaults;  // context defaults, terminated by {NULL, NULL}, or NULL
    int (*init)(AVCodecContext* context);
    // Encodes one frame, or drains when frame is NULL; sets *gotPacket. 0 or a negative error.
    int (*encode)(AVCodecContext* context, AVPacket* packet, const AVFrame* frame, int* gotPacket);
    int (*close)(AVCodecContext* context);
};

// An AVClass with the given name and options (the remaining fields zero).
inline AVClass MakeAVClass(const char* name, const AVOption* options,
                           AVClassCategory category = AV_CLASS_CATEGORY_NA) {
    AVClass c{};
    c.class_name = name;
    c.item_name = av_default_item_name;
    c.option = options;
    c.version = LIBAVUTIL_VERSION_INT;
    c.category = category;
    return c;
}
