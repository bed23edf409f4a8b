// Images the library hands to callers, and the registries that let a release refuse a
// pointer the library never handed out (-33) and let a flush free everything at once.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>

#include <opencv2/core.hpp>

#include "vela/vela.h"

namespace vela {

// ensures: a registered copy of `size` bytes, or null when memory runs out.
OutputImage* makeOutputImage(const unsigned char* bytes, size_t size, int width, int height);
// ensures: a registered crop whose image is a registered copy and whose matrix shares
// `matrix`'s data; null when memory runs out. The caller fills the six point fields.
CroppedImage* makeCroppedImage(const unsigned char* bytes, size_t size, int width, int height,
                               const cv::Mat& matrix);
// Copies a matrix's pixels (rows without padding) into a new output image.
OutputImage* makeOutputImage(const cv::Mat& image);

// 0, or -33 when the pointer is not registered (nothing is touched then).
int32_t releaseOutputImage(OutputImage* image);
int32_t releaseCroppedImage(CroppedImage* image);

// true when the crop is registered and its image is still held; used by exports that read a
// caller's CroppedImage.
bool isHeldCroppedImage(const CroppedImage* image);

// The recognition-object registry: objects live there until a flush. Objects are shared so
// that a call still using one keeps it alive across a flush.
class RecognitionObject {
public:
    virtual ~RecognitionObject() = default;
};
// ensures: the new object's id (ids count from 0 again after a flush).
int registerRecognitionObject(std::shared_ptr<RecognitionObject> object);
// ensures: the object with that id, or null.
std::shared_ptr<RecognitionObject> findRecognitionObject(int id);

// Frees every output image, cropped image and recognition object.
void flushRegistries();

}  // namespace vela
