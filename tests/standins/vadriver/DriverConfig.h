// A config: a profile, its entry point and the attributes it was made with (the
// driver's answers for those not given).
#pragma once

#include <vector>

#include <va/va.h>

class DriverConfig {
public:
    DriverConfig(VAProfile profile, VAEntrypoint entrypoint, std::vector<VAConfigAttrib> attributes)
        : profile_(profile), entrypoint_(entrypoint), attributes_(std::move(attributes)) {}

    VAProfile Profile() const { return profile_; }
    VAEntrypoint Entrypoint() const { return entrypoint_; }
    const std::vector<VAConfigAttrib>& Attributes() const { return attributes_; }

private:
    VAProfile profile_;
    VAEntrypoint entrypoint_;
    std::vector<VAConfigAttrib> attributes_;
};
