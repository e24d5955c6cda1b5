// A context: the config and picture size it was made for and the picture being rendered
// between vaBeginPicture and vaEndPicture. Rendered buffers are copied when rendered, so
// that the caller may change or destroy them before the picture ends.
#pragma once

#include <cstdint>
#include <vector>

#include <va/va.h>

class DriverContext {
public:
    struct Rendered {
        VABufferType type;
        uint32_t size;      // one element
        uint32_t elements;
        std::vector<uint8_t> data;
    };

    DriverContext(VAConfigID config, VAProfile profile, VAEntrypoint entrypoint, int width, int height,
                  std::vector<VASurfaceID> targets)
        : config_(config), profile_(profile), entrypoint_(entrypoint), width_(width), height_(height),
          targets_(std::move(targets)) {}

    VAConfigID Config() const { return config_; }
    VAProfile Profile() const { return profile_; }
    VAEntrypoint Entrypoint() const { return entrypoint_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    const std::vector<VASurfaceID>& Targets() const { return targets_; }

    bool InPicture() const { return target_ != VA_INVALID_ID; }
    VASurfaceID Target() const { return target_; }
    void Begin(VASurfaceID target) {
        target_ = target;
        rendered_.clear();
    }
    void Render(Rendered buffer) { rendered_.push_back(std::move(buffer)); }
    const std::vector<Rendered>& RenderedBuffers() const { return rendered_; }
    void End() {
        target_ = VA_INVALID_ID;
        rendered_.clear();
    }

private:
    VAConfigID config_;
    VAProfile profile_;
    VAEntrypoint entrypoint_;
    int width_;
    int height_;
    std::vector<VASurfaceID> targets_;
    VASurfaceID target_ = VA_INVALID_ID;
    std::vector<Rendered> rendered_;
};
