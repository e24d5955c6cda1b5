/*
 * Feeds frames to the driver and hands back finished packets, at most one per call. A frame is
 * copied into a free input slot, paired with a free output slot and submitted; the output slot
 * then waits in pending_queue while the driver holds the picture back, moves to ready_queue once
 * its bitstream can be read, and is turned into a packet by NvencTakeOutput. A parallel queue of
 * input time stamps supplies the decoding times. Slots, queues and last_dts live in NvencState, so
 * calls for one context must not overlap. NvencInit must have succeeded first, and null frames at
 * the end empty the queues.
 */
#include "encoders/nvenc/NvencEncode.h"

#include <climits>
#include <cstring>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/imgutils.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mem.h>
}

#include "encoders/nvenc/NvencLog.h"
#include "encoders/nvenc/NvencQueue.h"

namespace {

// Copies the frame into a locked input buffer of `pitch` bytes a row; the second and
// third planes start `slot.height` rows into the buffer.
int CopyFrame(AVCodecContext* context, const NvencInputSlot& slot, const AVFrame* frame, uint8_t* buffer,
              int pitch) {
    const int width = context->width, height = context->height;
    // The offset uses the slot's aligned height, not the picture's, because the driver looks for
    // the next plane there. For 1920x1080 the slot is 1088 rows high, so at a pitch of 2048 the
    // second plane starts at byte 1088 * 2048 = 2228224.
    uint8_t* second = buffer + static_cast<ptrdiff_t>(slot.height) * pitch;
    switch (context->pix_fmt) {
        // The input buffer is NV12, so the separate U and V planes are woven into one plane of U,V
        // pairs: u[5] goes to byte 10 of the row and v[5] to byte 11.
        case AV_PIX_FMT_YUV420P: {
            av_image_copy_plane(buffer, pitch, frame->data[0], frame->linesize[0], width, height);
            for (int y = 0; y < height / 2; ++y) {
                const uint8_t* u = frame->data[1] + static_cast<ptrdiff_t>(y) * frame->linesize[1];
                const uint8_t* v = frame->data[2] + static_cast<ptrdiff_t>(y) * frame->linesize[2];
                uint8_t* uv = second + static_cast<ptrdiff_t>(y) * pitch;
                for (int x = 0; x < width / 2; ++x) {
                    uv[2 * x] = u[x];
                    uv[2 * x + 1] = v[x];
                }
            }
            return 0;
        }
        case AV_PIX_FMT_NV12:
            av_image_copy_plane(buffer, pitch, frame->data[0], frame->linesize[0], width, height);
            // Half the rows but the full width in bytes, since each chroma row holds width / 2
            // pairs of two bytes.
            av_image_copy_plane(second, pitch, frame->data[1], frame->linesize[1], width, height / 2);
            return 0;
        case AV_PIX_FMT_YUV444P:
            av_image_copy_plane(buffer, pitch, frame->data[0], frame->linesize[0], width, height);
            av_image_copy_plane(second, pitch, frame->data[1], frame->linesize[1], width, height);
            av_image_copy_plane(second + static_cast<ptrdiff_t>(slot.height) * pitch, pitch, frame->data[2],
                                frame->linesize[2], width, height);
            return 0;
        case AV_PIX_FMT_BGR0:
            // Pixels take four bytes here, so context->width can't serve as the row length in
            // bytes. The smaller of the two strides is copied, which keeps each row within both
            // buffers.
            av_image_copy_plane(buffer, pitch, frame->data[0], frame->linesize[0], FFMIN(pitch, frame->linesize[0]),
                                height);
            return 0;
        default:
            NvencLog(context, AV_LOG_FATAL, "Invalid pixel format!\n");
            return AVERROR(EINVAL);
    }
}

// The slice settings of the codec, false for a codec NVENC does not encode.
bool SliceSettings(const AVCodecContext* context, const NvencState* state, uint32_t* mode, uint32_t* data) {
    // The codec configurations share a union, so the codec id has to decide which member may be
    // read.
    const NV_ENC_CODEC_CONFIG& c = state->encode_config.encodeCodecConfig;
    if (context->codec_id == AV_CODEC_ID_H264) {
        *mode = c.h264Config.sliceMode;
        *data = c.h264Config.sliceModeData;
        return true;
    }
    if (context->codec_id == AV_CODEC_ID_HEVC) {
        *mode = c.hevcConfig.sliceMode;
        *data = c.hevcConfig.sliceModeData;
        return true;
    }
    return false;
}

// Either argument may be null, which lets callers give back just what they have claimed so far.
// Clearing output->input breaks the link that NvencEncode sets when it pairs the slots.
void ReleaseSlots(NvencInputSlot* input, NvencOutputSlot* output) {
    if (output) {
        output->busy = 0;
        output->input = nullptr;
    }
    if (input) input->in_use = 0;
}

// Records the picture type on the packet, where this media library's encoders keep it.
void SetPictureType(AVPacket* packet, AVPictureType type) {
    uint8_t* stats = av_packet_new_side_data(packet, AV_PKT_DATA_QUALITY_STATS, 8);
    // The picture type is extra information; without memory for it the packet is still delivered.
    if (stats == nullptr) return;
    AV_WL32(stats, 0);  // quality: not known
    stats[4] = static_cast<uint8_t>(type);
    stats[5] = 0;  // no error values
    AV_WL16(stats + 6, 0);
}

}  // namespace

// Everything up to the driver call can be undone: a failure there returns the claimed slots, and
// once the time stamp is queued, later failures of the submission drop it again. Keeping slots and
// time stamps in step matters because NvencTakeOutput removes one time stamp for each output it
// handles.
int NvencEncode(AVCodecContext* context, AVPacket* packet, const AVFrame* frame, int* gotPacket) {
    auto* state = static_cast<NvencState*>(context->priv_data);
    NV_ENCODE_API_FUNCTION_LIST& api = state->dl_fn.nvenc_api;
    *gotPacket = 0;
    // A context whose set-up failed or that was closed has neither an encoder nor slots, since
    // ReleaseEncoder clears both.
    if (state->encoder == nullptr || state->input_slots == nullptr) return AVERROR(EINVAL);

    NV_ENC_PIC_PARAMS picture{};
    picture.version = NV_ENC_PIC_PARAMS_VER;
    NvencInputSlot* in = nullptr;
    NvencOutputSlot* out = nullptr;
    int ret;

    if (frame) {
        // Takes the first free slot. It stays in use until the packet made from it has been taken,
        // not merely until the picture is submitted.
        for (int i = 0; i < state->surface_count && in == nullptr; ++i)
            if (!state->input_slots[i].in_use) in = &state->input_slots[i];
        if (in == nullptr) {
            // Only possible while the driver holds back more pictures than there are slots.
            NvencLog(context, AV_LOG_FATAL, "No free input surface found!\n");
            return AVERROR_EXTERNAL;
        }
        in->in_use = 1;

        NV_ENC_LOCK_INPUT_BUFFER lock{};
        lock.version = NV_ENC_LOCK_INPUT_BUFFER_VER;
        lock.inputBuffer = in->buffer;
        // Locking maps the buffer and reports its pitch, which the driver chooses and which can
        // exceed the picture width.
        NVENCSTATUS status = api.nvEncLockInputBuffer(state->encoder, &lock);
        if (status != NV_ENC_SUCCESS) {
            NvencLog(context, AV_LOG_ERROR, "Failed locking nvenc input buffer\n");
            ReleaseSlots(in, nullptr);
            return AVERROR_EXTERNAL;
        }
        ret = CopyFrame(context, *in, frame, static_cast<uint8_t*>(lock.bufferDataPtr), static_cast<int>(lock.pitch));
        // The unlock comes before the copy result is looked at, so a failed copy can't leave the
        // buffer locked.
        status = api.nvEncUnlockInputBuffer(state->encoder, in->buffer);
        if (ret < 0) {
            ReleaseSlots(in, nullptr);
            return ret;
        }
        if (status != NV_ENC_SUCCESS) {
            NvencLog(context, AV_LOG_FATAL, "Failed unlocking input buffer.(%u)\n", static_cast<unsigned>(status));
            ReleaseSlots(in, nullptr);
            return AVERROR_EXTERNAL;
        }

        for (int i = 0; i < state->surface_count && out == nullptr; ++i)
            if (!state->output_slots[i].busy) out = &state->output_slots[i];
        // busy is not set yet at this point; that happens once the slot sits in a queue, so the
        // early returns from here on need no separate handling of it.
        if (out == nullptr) {
            ReleaseSlots(in, nullptr);
            NvencLog(context, AV_LOG_FATAL, "No free output surface found!\n");
            return AVERROR_EXTERNAL;
        }

        // Links the pair so that both slots can be released from the output slot alone when its
        // packet is taken.
        out->input = in;
        picture.inputWidth = static_cast<uint32_t>(context->width);
        picture.inputHeight = static_cast<uint32_t>(context->height);
        picture.inputBuffer = in->buffer;
        picture.bufferFmt = in->format;
        picture.outputBitstream = out->bitstream;
        picture.completionEvent = nullptr;
        picture.encodePicFlags = 0;
        // The driver carries this value along and returns it as outputTimeStamp, which restores
        // the right pts after reordering. The casts are reversible: a pts of -1 travels as 2^64 -
        // 1 and comes back as -1.
        picture.inputTimeStamp = static_cast<uint64_t>(frame->pts);
        picture.inputDuration = 0;
        if (context->flags & AV_CODEC_FLAG_INTERLACED_DCT)
            picture.pictureStruct =
                frame->top_field_first > 0 ? NV_ENC_PIC_STRUCT_FIELD_TOP_BOTTOM : NV_ENC_PIC_STRUCT_FIELD_BOTTOM_TOP;
        else
            picture.pictureStruct = NV_ENC_PIC_STRUCT_FRAME;
        // The slice settings chosen in NvencInit are repeated for each picture, in the union
        // member that belongs to the codec.
        uint32_t sliceMode = 0, sliceData = 0;
        if (!SliceSettings(context, state, &sliceMode, &sliceData)) {
            ReleaseSlots(in, out);
            NvencLog(context, AV_LOG_ERROR, "Unknown codec name\n");
            return AVERROR(EINVAL);
        }
        if (context->codec_id == AV_CODEC_ID_H264) {
            picture.codecPicParams.h264PicParams.sliceMode = sliceMode;
            picture.codecPicParams.h264PicParams.sliceModeData = sliceData;
        } else {
            picture.codecPicParams.hevcPicParams.sliceMode = sliceMode;
            picture.codecPicParams.hevcPicParams.sliceModeData = sliceData;
        }

        // Queued before submission and in input order. The pts values return in coding order with
        // the bitstreams, while this queue keeps the rising sequence from which the dts is made.
        ret = NvencQueueEnqueueTimestamp(&state->timestamp_queue, frame->pts);
        if (ret < 0) {
            ReleaseSlots(in, out);
            return ret;
        }
    } else {
        // The flush request carries no picture or buffers. Each drain call sends it again and then
        // takes one waiting output, so the caller repeats null frames until *gotPacket stays 0.
        picture.encodePicFlags = NV_ENC_PIC_FLAG_EOS;
    }

    NVENCSTATUS status = api.nvEncEncodePicture(state->encoder, &picture);
    // Not an error: the driver keeps the picture until later ones let it code a B-frame. Its
    // bitstream can't be read yet, so the output slot waits in pending_queue.
    if (frame && status == NV_ENC_ERR_NEED_MORE_INPUT) {
        ret = NvencQueueEnqueueSurface(&state->pending_queue, out);
        if (ret < 0) {
            ReleaseSlots(in, out);
            NvencQueueDropNewest(&state->timestamp_queue);
            return ret;
        }
        out->busy = 1;
    } else if (status == NV_ENC_SUCCESS) {
        // Success means the pictures held back earlier are coded too. They move over ahead of the
        // current one, which keeps the output slots in order of submission.
        while (NvencOutputSlot* held = NvencQueueDequeueSurface(&state->pending_queue)) {
            ret = NvencQueueEnqueueSurface(&state->ready_queue, held);
            if (ret < 0) {
                // The slot was already removed from pending_queue and would be lost to both
                // queues, so it is released here together with the current picture's slots.
                ReleaseSlots(held->input, held);
                if (frame) {
                    ReleaseSlots(in, out);
                    NvencQueueDropNewest(&state->timestamp_queue);
                }
                return ret;
            }
        }
        if (frame) {
            ret = NvencQueueEnqueueSurface(&state->ready_queue, out);
            if (ret < 0) {
                ReleaseSlots(in, out);
                NvencQueueDropNewest(&state->timestamp_queue);
                return ret;
            }
            out->busy = 1;
        }
    } else if (status != NV_ENC_ERR_NEED_MORE_INPUT) {
        NvencLog(context, AV_LOG_ERROR, "EncodePicture failed. (%u)\n", static_cast<unsigned>(status));
        if (frame) {
            // The picture is not in flight: its slots and time stamp go back.
            ReleaseSlots(in, out);
            NvencQueueDropNewest(&state->timestamp_queue);
        }
        return AVERROR_EXTERNAL;
    }

    // Output is held back until enough pictures are queued. With a delay of 3 and no B-frames, the
    // first two calls give nothing and the third returns the first packet; from then on each frame
    // yields one. Draining ignores the threshold. Pending pictures count towards it, but a packet
    // still needs an entry in ready_queue.
    if (state->ready_queue.count > 0 &&
        (frame == nullptr ||
         state->ready_queue.count + state->pending_queue.count >= static_cast<uint32_t>(state->delay))) {
        NvencOutputSlot* ready = NvencQueueDequeueSurface(&state->ready_queue);
        ret = NvencTakeOutput(context, packet, ready);
        // Taken or not, the slots are free again (a failure has dropped its time stamp).
        ReleaseSlots(ready->input, ready);
        if (ret < 0) return ret;
        *gotPacket = 1;
    }
    return 0;
}

// Every error exit is taken before the normal dequeue of the time stamp, so the error path can
// drop exactly one and keep the queue aligned with the remaining outputs.
int NvencTakeOutput(AVCodecContext* context, AVPacket* packet, NvencOutputSlot* slot) {
    auto* state = static_cast<NvencState*>(context->priv_data);
    NV_ENCODE_API_FUNCTION_LIST& api = state->dl_fn.nvenc_api;
    uint32_t sliceMode = 0, sliceData = 0;
    uint32_t* sliceOffsets = nullptr;
    NV_ENC_LOCK_BITSTREAM lock{};
    NVENCSTATUS status;
    AVPictureType pictureType = AV_PICTURE_TYPE_NONE;
    int64_t dts;
    int ret;

    if (!SliceSettings(context, state, &sliceMode, &sliceData)) {
        NvencLog(context, AV_LOG_ERROR, "Unknown codec name\n");
        ret = AVERROR(EINVAL);
        goto error;
    }
    // Receives the slice offsets at locking, so it needs room for the configured number of slices.
    // The lower bound of 1 avoids a zero-sized allocation, whose result could be null and look
    // like lack of memory.
    sliceOffsets = static_cast<uint32_t*>(av_calloc(FFMAX(sliceData, 1u), sizeof(uint32_t)));
    if (sliceOffsets == nullptr) {
        ret = AVERROR(ENOMEM);
        goto error;
    }

    lock.version = NV_ENC_LOCK_BITSTREAM_VER;
    // Zero makes the lock wait until the bitstream is complete, which is what allows encoding
    // without completion events.
    lock.doNotWait = 0;
    lock.outputBitstream = slot->bitstream;
    lock.sliceOffsets = sliceOffsets;
    status = api.nvEncLockBitstream(state->encoder, &lock);
    if (status != NV_ENC_SUCCESS) {
        NvencLog(context, AV_LOG_ERROR, "Failed locking bitstream buffer\n");
        ret = AVERROR_EXTERNAL;
        goto error;
    }
    ret = NvencAllocPacket(context, packet, lock.bitstreamSizeInBytes);
    if (ret < 0) {
        // The bitstream is still locked here and must be unlocked before leaving, or the slot
        // could not be used again.
        api.nvEncUnlockBitstream(state->encoder, slot->bitstream);
        goto error;
    }
    std::memcpy(packet->data, lock.bitstreamBufferPtr, lock.bitstreamSizeInBytes);
    status = api.nvEncUnlockBitstream(state->encoder, slot->bitstream);
    // Logged but not fatal, because the data has already been copied into the packet.
    if (status != NV_ENC_SUCCESS)
        NvencLog(context, AV_LOG_ERROR, "Failed unlocking bitstream buffer, expect the gates of mordor to open\n");

    switch (lock.pictureType) {
        case NV_ENC_PIC_TYPE_IDR:
            packet->flags |= AV_PKT_FLAG_KEY;
            pictureType = AV_PICTURE_TYPE_I;
            break;
        case NV_ENC_PIC_TYPE_I: pictureType = AV_PICTURE_TYPE_I; break;
        case NV_ENC_PIC_TYPE_P: pictureType = AV_PICTURE_TYPE_P; break;
        case NV_ENC_PIC_TYPE_B: pictureType = AV_PICTURE_TYPE_B; break;
        case NV_ENC_PIC_TYPE_BI: pictureType = AV_PICTURE_TYPE_BI; break;
        default:
            NvencLog(context, AV_LOG_ERROR, "Unknown picture type encountered, expect the output to be broken.\n");
            NvencLog(context, AV_LOG_ERROR,
                     "Please report this error and include as much information on how to reproduce it as "
                     "possible.\n");
            ret = AVERROR_EXTERNAL;
            goto error;
    }
    SetPictureType(packet, pictureType);

    packet->pts = static_cast<int64_t>(lock.outputTimeStamp);
    dts = NvencQueueDequeueTimestamp(&state->timestamp_queue);
    // With B-frames the dts runs one unit early so that it does not pass the pts. For input pts 0,
    // 1, 2 coded as 0, 2, 1, the queue gives 0, 1, 2 and the dts become -1, 0, 1, each no later
    // than its pts.
    if (state->encode_config.frameIntervalP >= 2 && dts != AV_NOPTS_VALUE) dts -= 1;
    if (dts > packet->pts) dts = packet->pts;
    // Applied last, so a rising dts takes precedence over the cap at pts. It also replaces a
    // missing time stamp, AV_NOPTS_VALUE being the smallest 64-bit value, as soon as an earlier
    // dts is known.
    if (state->last_dts != AV_NOPTS_VALUE && dts <= state->last_dts) dts = state->last_dts + 1;
    packet->dts = dts;
    state->last_dts = dts;
    av_free(sliceOffsets);
    return 0;

error:
    av_free(sliceOffsets);
    NvencQueueDequeueTimestamp(&state->timestamp_queue);
    return ret;
}

int NvencAllocPacket(AVCodecContext* context, AVPacket* packet, int64_t size) {
    // Packet sizes are ints and the library appends padding, so the largest payload has to leave
    // room for it.
    constexpr int64_t kMaxSize = INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE;
    if (packet->size < 0) {
        NvencLog(context, AV_LOG_ERROR, "Invalid negative user packet size %d\n", packet->size);
        return AVERROR(EINVAL);
    }
    if (size < 0 || size > kMaxSize) {
        NvencLog(context, AV_LOG_ERROR, "Invalid minimum required packet size %lld (max allowed is %d)\n",
                 static_cast<long long>(size), static_cast<int>(kMaxSize));
        return AVERROR(EINVAL);
    }
    // On entry packet->size is the capacity of the caller's buffer, on return the length of the
    // bitstream: a 4096-byte buffer receiving 1500 bytes ends with size 1500.
    if (packet->data) {
        if (packet->size < size) {
            NvencLog(context, AV_LOG_ERROR, "User packet is too small (%d < %lld)\n", packet->size,
                     static_cast<long long>(size));
            return AVERROR(EINVAL);
        }
        // A packet of the caller's: its buffer is kept, everything else starts afresh.
        av_packet_free_side_data(packet);
        packet->pts = packet->dts = AV_NOPTS_VALUE;
        packet->pos = -1;
        packet->duration = 0;
        packet->flags = 0;
        packet->stream_index = 0;
        packet->size = static_cast<int>(size);
        return 0;
    }
    // Allocates the padding as well, zeroed behind the payload.
    int ret = av_new_packet(packet, static_cast<int>(size));
    if (ret < 0) {
        NvencLog(context, AV_LOG_ERROR, "Failed to allocate packet of size %lld\n", static_cast<long long>(size));
        return ret;
    }
    return 0;
}
