// An image: its description as handed out and, for a derived image, the surface whose
// memory its buffer is.
#pragma once

#include <va/va.h>

class DriverImage {
public:
    DriverImage(const VAImage& image, VASurfaceID derivedFrom) : image_(image), derivedFrom_(derivedFrom) {}

    const VAImage& Image() const { return image_; }
    VAImage& Image() { return image_; }
    VASurfaceID DerivedFrom() const { return derivedFrom_; }

private:
    VAImage image_;
    VASurfaceID derivedFrom_;
};
