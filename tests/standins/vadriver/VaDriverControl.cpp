/*
 * Keeps, in one process-wide State, both the behaviour a test asks for and the record of what
 * happened. Setters such as vad_fail and vad_set_empty_coded store rules; vad_enter and
 * vad_next_picture number each event from 1 and check that number against them. vad_log, vad_count
 * and vad_record_picture add to the record, which the query functions copy out. Functions that
 * touch the State take its lock once and never call one another, as the mutex can't be re-entered.
 * vad_reset starts the numbering and the rules afresh.
 */
#include "VaDriverControl.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Once the log is full, later entries are dropped and the oldest stay, while the totals in calls
// go on rising.
constexpr size_t kMaxLogEntries = 200000;

// Indexed by VadCall, so the order must follow that enum. A name left out would shift those after
// it and leave a null pointer at the end.
const char* const kCallNames[VAD_CALL_COUNT] = {
    "vaTerminate",
    "vaQueryConfigProfiles",
    "vaQueryConfigEntrypoints",
    "vaGetConfigAttributes",
    "vaCreateConfig",
    "vaDestroyConfig",
    "vaQueryConfigAttributes",
    "vaCreateSurfaces",
    "vaDestroySurfaces",
    "vaCreateContext",
    "vaDestroyContext",
    "vaCreateBuffer",
    "vaBufferSetNumElements",
    "vaMapBuffer",
    "vaUnmapBuffer",
    "vaDestroyBuffer",
    "vaBeginPicture",
    "vaRenderPicture",
    "vaEndPicture",
    "vaSyncSurface",
    "vaQuerySurfaceStatus",
    "vaQuerySurfaceError",
    "vaPutSurface",
    "vaQueryImageFormats",
    "vaCreateImage",
    "vaDeriveImage",
    "vaDestroyImage",
    "vaSetImagePalette",
    "vaGetImage",
    "vaPutImage",
    "vaQuerySubpictureFormats",
    "vaCreateSubpicture",
    "vaDestroySubpicture",
    "vaSetSubpictureImage",
    "vaSetSubpictureChromakey",
    "vaSetSubpictureGlobalAlpha",
    "vaAssociateSubpicture",
    "vaDeassociateSubpicture",
    "vaQueryDisplayAttributes",
    "vaGetDisplayAttributes",
    "vaSetDisplayAttributes",
    "vaBufferInfo",
    "vaLockSurface",
    "vaUnlockSurface",
    "vaGetSurfaceAttributes",
    "vaCreateSurfaces2",
    "vaQuerySurfaceAttributes",
    "vaAcquireBufferHandle",
    "vaReleaseBufferHandle",
    "vaCreateMFContext",
    "vaMFAddContext",
    "vaMFReleaseContext",
    "vaMFSubmit",
    "vaCreateBuffer2",
    "vaQueryProcessingRate",
    "vaExportSurfaceHandle",
    "vaSyncSurface2",
    "vaSyncBuffer",
    "vaCopy",
    "vaQueryVideoProcFilters",
    "vaQueryVideoProcFilterCaps",
    "vaQueryVideoProcPipelineCaps",
};

struct Range {
    int first;
    int count;  // 0: no end
    // With first 3 and count 2 this covers 3 and 4; with count 0 it covers 3 and everything after.
    bool Covers(int number) const { return number >= first && (count == 0 || number < first + count); }
};

struct Failure {
    Range range;
    VAStatus status;
};

// input stays zeroed and pixels empty unless vad_record_picture was given both.
struct Picture {
    VadPictureRecord record;
    std::vector<uint8_t> headers;
    VadPictureInput input{};
    std::vector<uint8_t> pixels;
};

struct State {
    std::mutex lock;
    int calls[VAD_CALL_COUNT] = {};
    // A multimap, so one call can have several ranges. Equal keys keep their insertion order,
    // which lets the earliest matching rule win.
    std::multimap<VadCall, Failure> failures;
    std::vector<VadLogEntry> log;
    VadCounters counters{};
    int encodeEntrypoint = 1;
    std::vector<Range> empty;
    // Numbers handed out by vad_next_picture, kept apart from records, which grows only when a
    // picture is recorded.
    int pictures = 0;
    std::vector<Picture> records;
    std::vector<VAConfigAttribType> attributes;
    bool keepInputs = false;

    // Takes no lock itself; the caller must hold it.
    void Reset() {
        std::fill(std::begin(calls), std::end(calls), 0);
        failures.clear();
        log.clear();
        // Only this counter is cleared. Objects alive across a reset are still to be counted down:
        // a count of 1 then ends at 0, where a cleared one would end at -1.
        counters.abandoned = 0;
        encodeEntrypoint = 1;
        empty.clear();
        pictures = 0;
        records.clear();
        attributes.clear();
        keepInputs = false;
    }
};

State& Get() {
    // Built on first use, and the language makes that safe across threads; the lock inside guards
    // the later accesses.
    static State state;
    return state;
}

}  // namespace

VAD_EXPORT void vad_reset(void) {
    State& state = Get();
    std::lock_guard<std::mutex> hold(state.lock);
    state.Reset();
}

// first counts from the last reset, not from this request: after 5 calls, first 6 with count 1
// hits the next one.
VAD_EXPORT void vad_fail(VadCall call, int first, int count, VAStatus status) {
    if (call < 0 || call >= VAD_CALL_COUNT) return;
    State& state = Get();
    std::lock_guard<std::mutex> hold(state.lock);
    state.failures.emplace(call, Failure{{first, count}, status});
}

VAD_EXPORT void vad_set_encode_entrypoint(int offered) {
    State& state = Get();
    std::lock_guard<std::mutex> hold(state.lock);
    state.encodeEntrypoint = offered != 0 ? 1 : 0;
}

// Ranges add up until a reset, and they are matched against picture numbers, not call numbers.
VAD_EXPORT void vad_set_empty_coded(int first, int count) {
    State& state = Get();
    std::lock_guard<std::mutex> hold(state.lock);
    state.empty.push_back(Range{first, count});
}

// Includes calls that were made to fail, since vad_enter counts before it looks for a rule.
VAD_EXPORT int vad_call_count(VadCall call) {
    if (call < 0 || call >= VAD_CALL_COUNT) return 0;
    State& state = Get();
    std::lock_guard<std::mutex> hold(state.lock);
    return state.calls[call];
}

// Answers the full log size even when fewer entries fit, so a capacity of 0 just asks for the
// size.
VAD_EXPORT int vad_call_log(VadLogEntry* entries, int capacity) {
    State& state = Get();
    std::lock_guard<std::mutex> hold(state.lock);
    const int size = static_cast<int>(state.log.size());
    for (int i = 0; i < capacity && i < size; ++i) entries[i] = state.log[i];
    return size;
}

VAD_EXPORT const char* vad_call_name(VadCall call) {
    if (call < 0 || call >= VAD_CALL_COUNT) return "?";
    return kCallNames[call];
}

VAD_EXPORT VadCounters vad_counters(void) {
    State& state = Get();
    std::lock_guard<std::mutex> hold(state.lock);
    return state.counters;
}

// Only stores the wish; vad_record_picture keeps whatever pixels it is handed, whatever this flag
// says.
VAD_EXPORT void vad_keep_inputs(int keep) {
    State& state = Get();
    std::lock_guard<std::mutex> hold(state.lock);
    state.keepInputs = keep != 0;
}

VAD_EXPORT int vad_keeps_inputs(void) {
    State& state = Get();
    std::lock_guard<std::mutex> hold(state.lock);
    return state.keepInputs ? 1 : 0;
}

// Answers the full pixel size, not the bytes copied: 100 stored bytes with a capacity of 40 copies
// 40 and returns 100. Zero means a bad index or no pixels kept.
VAD_EXPORT uint32_t vad_picture_input(int index, VadPictureInput* layout, uint8_t* buffer, uint32_t capacity) {
    State& state = Get();
    std::lock_guard<std::mutex> hold(state.lock);
    // Cleared before the index check, so a bad index doesn't leave old values in the caller's
    // layout.
    if (layout != nullptr) *layout = VadPictureInput{};
    if (index < 0 || index >= static_cast<int>(state.records.size())) return 0;
    const Picture& picture = state.records[index];
    if (layout != nullptr) *layout = picture.input;
    if (buffer != nullptr)
        std::copy_n(picture.pixels.begin(), std::min<size_t>(capacity, picture.pixels.size()), buffer);
    return static_cast<uint32_t>(picture.pixels.size());
}

VAD_EXPORT int vad_picture_count(void) {
    State& state = Get();
    std::lock_guard<std::mutex> hold(state.lock);
    return static_cast<int>(state.records.size());
}

// index is the zero-based position in recording order, unlike the picture numbers, which start at
// 1.
VAD_EXPORT bool vad_picture(int index, VadPictureRecord* record) {
    State& state = Get();
    std::lock_guard<std::mutex> hold(state.lock);
    if (index < 0 || index >= static_cast<int>(state.records.size()) || record == nullptr) return false;
    *record = state.records[index].record;
    return true;
}

VAD_EXPORT uint32_t vad_picture_headers(int index, uint8_t* buffer, uint32_t capacity) {
    State& state = Get();
    std::lock_guard<std::mutex> hold(state.lock);
    if (index < 0 || index >= static_cast<int>(state.records.size())) return 0;
    const std::vector<uint8_t>& headers = state.records[index].headers;
    if (buffer != nullptr) std::copy_n(headers.begin(), std::min<size_t>(capacity, headers.size()), buffer);
    return static_cast<uint32_t>(headers.size());
}

VAD_EXPORT int vad_queried_attributes(VAConfigAttribType* types, int capacity) {
    State& state = Get();
    std::lock_guard<std::mutex> hold(state.lock);
    const int size = static_cast<int>(state.attributes.size());
    for (int i = 0; i < capacity && i < size; ++i) types[i] = state.attributes[i];
    return size;
}

// True means a rule matched and *status holds its code; on false *status is left untouched.
VAD_EXPORT bool vad_enter(VadCall call, VAStatus* status) {
    if (call < 0 || call >= VAD_CALL_COUNT) return false;
    State& state = Get();
    std::lock_guard<std::mutex> hold(state.lock);
    // Incremented first, so the first call is number 1 and is counted whether or not it fails.
    const int number = ++state.calls[call];
    const auto [begin, end] = state.failures.equal_range(call);
    for (auto it = begin; it != end; ++it) {
        if (it->second.range.Covers(number)) {
            *status = it->second.status;
            return true;
        }
    }
    return false;
}

VAD_EXPORT void vad_log(VadCall call, uint32_t object, int64_t detail, VAStatus result) {
    State& state = Get();
    std::lock_guard<std::mutex> hold(state.lock);
    if (state.log.size() < kMaxLogEntries) state.log.push_back(VadLogEntry{call, object, detail, result});
}

// The pointer to member lets the caller pick the field, so one locked function serves every
// counter; a negative delta counts down.
VAD_EXPORT void vad_count(int VadCounters::*counter, int delta) {
    State& state = Get();
    std::lock_guard<std::mutex> hold(state.lock);
    state.counters.*counter += delta;
}

VAD_EXPORT int vad_encode_entrypoint(void) {
    State& state = Get();
    std::lock_guard<std::mutex> hold(state.lock);
    return state.encodeEntrypoint;
}

VAD_EXPORT int vad_next_picture(bool* empty) {
    State& state = Get();
    std::lock_guard<std::mutex> hold(state.lock);
    const int number = ++state.pictures;
    *empty = std::any_of(state.empty.begin(), state.empty.end(), [&](const Range& r) { return r.Covers(number); });
    return number;
}

// Copies everything, so the caller's pointers need only stay valid during the call.
VAD_EXPORT void vad_record_picture(const VadPictureRecord* record, const uint8_t* headers, uint32_t size,
                                   const VadPictureInput* input, const uint8_t* pixels) {
    State& state = Get();
    std::lock_guard<std::mutex> hold(state.lock);
    Picture picture{*record, std::vector<uint8_t>(headers, headers + size), VadPictureInput{}, {}};
    if (input != nullptr && pixels != nullptr) {
        picture.input = *input;
        // input->size must not exceed the bytes readable at pixels; nothing here can check it.
        picture.pixels.assign(pixels, pixels + input->size);
    }
    state.records.push_back(std::move(picture));
}

VAD_EXPORT void vad_note_attribute(VAConfigAttribType type) {
    State& state = Get();
    std::lock_guard<std::mutex> hold(state.lock);
    // Each type is kept once, in the order first asked about, however often it is queried.
    if (std::find(state.attributes.begin(), state.attributes.end(), type) == state.attributes.end())
        state.attributes.push_back(type);
}
