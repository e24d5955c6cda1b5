#include "platform/D3DStandIn.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>

namespace {

struct Injection {
    int remaining;  // calls still to pass before the failing one
    HRESULT hr;
};

struct State {
    // Indexed by the value of Call; Count gives the size, so it must stay the last enumerator.
    std::array<int, static_cast<size_t>(D3DStandIn::Call::Count)> calls{};
    // A multimap, so several failures can wait for the same kind of call.
    std::multimap<int, Injection> injections;  // by call kind
    UINT forcedPitch = 0;
    int stillDrawing = 0;
    bool multithread = true;
    bool mapOnDefaultTextures = true;
    bool overlay = true;
    UINT adapters = 1;
    int screenWidth = 1920;
    int screenHeight = 1080;
    std::map<HWND, RECT> windows;
    HRESULT cooperativeLevel = S_OK;
    std::vector<D3DStandIn::D3D11DeviceCreation> d3d11Devices;
    std::vector<D3D11_TEXTURE2D_DESC> textures;
    std::vector<D3D11_BUFFER_DESC> buffers;
    std::vector<D3DStandIn::DeviceExCreation> devicesEx;
    std::vector<D3DPRESENT_PARAMETERS> resets;
    std::vector<D3DStandIn::SurfaceCreation> surfaces;
    std::vector<D3DStandIn::VideoProcessorCreation> processors;
};

// Guards the contents of the State below; it is not recursive, so code holding it must not call
// another function here that locks it.
std::mutex g_mutex;
// Built on first use. The reference comes back without a lock: hold g_mutex before reading or
// changing what it refers to.
State& TheState() {
    static State state;
    return state;
}
std::atomic<int> g_liveObjects{0};
std::atomic<int> g_openHandles{0};

// The returned vector is built before the lock is released, so a concurrent Append cannot disturb
// the copy.
template <class T>
std::vector<T> Copy(const std::vector<T>& list) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return list;
}

template <class T>
void Append(std::vector<T>& list, const T& item) {
    std::lock_guard<std::mutex> lock(g_mutex);
    list.push_back(item);
}

}  // namespace

void D3DStandIn::Reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Assigns into the existing object, so references obtained from TheState stay valid.
    TheState() = State{};
}

void D3DStandIn::FailCall(Call call, int nth, HRESULT hr) {
    if (nth < 1) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    // With nth = 3, remaining starts at 2: two calls lower it to 0, and the third finds 0 and
    // fails.
    TheState().injections.emplace(static_cast<int>(call), Injection{nth - 1, hr});
}

// Counts calls since the last Reset, injected failures included. Call::Count itself is not a valid
// argument, being one past the end of the array.
int D3DStandIn::CallCount(Call call) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return TheState().calls[static_cast<size_t>(call)];
}

// Each call counts down every failure waiting for its kind, even when one of them fires. If two
// fall due on the same call, both are used up and the one queued last gives the result, as equal
// keys keep their insertion order.
HRESULT D3DStandIn::Enter(Call call) {
    std::lock_guard<std::mutex> lock(g_mutex);
    State& s = TheState();
    ++s.calls[static_cast<size_t>(call)];
    HRESULT result = S_OK;
    auto range = s.injections.equal_range(static_cast<int>(call));
    for (auto it = range.first; it != range.second;) {
        // Tests the old value, then lowers it; a failure that fires is erased, so it happens once.
        if (it->second.remaining-- == 0) {
            result = it->second.hr;
            it = s.injections.erase(it);
        } else {
            ++it;
        }
    }
    return result;
}

void D3DStandIn::SetForcedPitch(UINT pitch) {
    std::lock_guard<std::mutex> lock(g_mutex);
    TheState().forcedPitch = pitch;
}
UINT D3DStandIn::ForcedPitch() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return TheState().forcedPitch;
}

void D3DStandIn::SetStillDrawing(int times) {
    std::lock_guard<std::mutex> lock(g_mutex);
    TheState().stillDrawing = times;
}
// Test and decrement share one lock, so two threads cannot both take the last "still drawing"
// answer.
bool D3DStandIn::TakeStillDrawing() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (TheState().stillDrawing <= 0) return false;
    --TheState().stillDrawing;
    return true;
}

void D3DStandIn::SetMultithreadSupported(bool supported) {
    std::lock_guard<std::mutex> lock(g_mutex);
    TheState().multithread = supported;
}
bool D3DStandIn::MultithreadSupported() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return TheState().multithread;
}

void D3DStandIn::SetMapOnDefaultTextures(bool supported) {
    std::lock_guard<std::mutex> lock(g_mutex);
    TheState().mapOnDefaultTextures = supported;
}
bool D3DStandIn::MapOnDefaultTextures() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return TheState().mapOnDefaultTextures;
}

void D3DStandIn::SetOverlaySupported(bool supported) {
    std::lock_guard<std::mutex> lock(g_mutex);
    TheState().overlay = supported;
}
bool D3DStandIn::OverlaySupported() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return TheState().overlay;
}

void D3DStandIn::SetAdapterCount(UINT count) {
    std::lock_guard<std::mutex> lock(g_mutex);
    TheState().adapters = count;
}
UINT D3DStandIn::AdapterCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return TheState().adapters;
}

void D3DStandIn::SetScreenSize(int width, int height) {
    std::lock_guard<std::mutex> lock(g_mutex);
    TheState().screenWidth = width;
    TheState().screenHeight = height;
}
int D3DStandIn::ScreenWidth() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return TheState().screenWidth;
}
int D3DStandIn::ScreenHeight() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return TheState().screenHeight;
}

void D3DStandIn::SetWindowClientRect(HWND window, const RECT& rect) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Setting the same window again replaces its rectangle.
    TheState().windows[window] = rect;
}
bool D3DStandIn::WindowClientRect(HWND window, RECT* rect) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = TheState().windows.find(window);
    // A null window is never found, even if a rectangle was stored for it; on false, `rect` is
    // left untouched.
    if (window == nullptr || it == TheState().windows.end()) return false;
    *rect = it->second;
    return true;
}

void D3DStandIn::SetCooperativeLevel(HRESULT hr) {
    std::lock_guard<std::mutex> lock(g_mutex);
    TheState().cooperativeLevel = hr;
}
HRESULT D3DStandIn::CooperativeLevel() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return TheState().cooperativeLevel;
}

// In these getters and the Log functions below, only a reference to the list is formed before the
// lock; its contents are touched inside Copy or Append, once the mutex is held.
std::vector<D3DStandIn::D3D11DeviceCreation> D3DStandIn::D3D11Devices() { return Copy(TheState().d3d11Devices); }
std::vector<D3D11_TEXTURE2D_DESC> D3DStandIn::Textures() { return Copy(TheState().textures); }
std::vector<D3D11_BUFFER_DESC> D3DStandIn::Buffers() { return Copy(TheState().buffers); }
std::vector<D3DStandIn::DeviceExCreation> D3DStandIn::DevicesEx() { return Copy(TheState().devicesEx); }
std::vector<D3DPRESENT_PARAMETERS> D3DStandIn::Resets() { return Copy(TheState().resets); }
std::vector<D3DStandIn::SurfaceCreation> D3DStandIn::Surfaces() { return Copy(TheState().surfaces); }
std::vector<D3DStandIn::VideoProcessorCreation> D3DStandIn::VideoProcessors() {
    return Copy(TheState().processors);
}

void D3DStandIn::LogD3D11Device(const D3D11DeviceCreation& c) { Append(TheState().d3d11Devices, c); }
void D3DStandIn::LogTexture(const D3D11_TEXTURE2D_DESC& d) { Append(TheState().textures, d); }
void D3DStandIn::LogBuffer(const D3D11_BUFFER_DESC& d) { Append(TheState().buffers, d); }
void D3DStandIn::LogDeviceEx(const DeviceExCreation& c) { Append(TheState().devicesEx, c); }
void D3DStandIn::LogReset(const D3DPRESENT_PARAMETERS& p) { Append(TheState().resets, p); }
void D3DStandIn::LogSurface(const SurfaceCreation& c) { Append(TheState().surfaces, c); }
void D3DStandIn::LogVideoProcessor(const VideoProcessorCreation& c) { Append(TheState().processors, c); }

// Atomic counters, so objects can be created and destroyed on any thread without taking g_mutex.
int D3DStandIn::LiveObjects() { return g_liveObjects.load(); }
int D3DStandIn::OpenHandles() { return g_openHandles.load(); }
void D3DStandIn::ObjectCreated() { ++g_liveObjects; }
void D3DStandIn::ObjectDestroyed() { --g_liveObjects; }
void D3DStandIn::HandleOpened() { ++g_openHandles; }
void D3DStandIn::HandleClosed() { --g_openHandles; }
