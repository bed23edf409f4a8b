// Images the library hands to callers, and the registries that let a release refuse a
// pointer the library never handed out (-33) and let a flush free everything at once.
#pragma once
#include <cstddef>
#include <memory>

#include <opencv2/core.hpp>

#include "recog/recognition_object.h"
#include "vela/vela.h"

namespace vela {

// requires: `size` readable bytes at `bytes` (or size 0).
// ensures: a registered copy of `size` bytes with isEncoded 0, or null when memory runs out or
// the size does not fit dataSize (int32).
OutputImage* makeOutputImage(const unsigned char* bytes, size_t size, int width, int height);
// ensures: a registered crop whose image is a registered copy and whose matrix is a new header
// sharing `matrix`'s data (one more reference); null when memory runs out (nothing is then
// registered). The caller fills the six point fields.
CroppedImage* makeCroppedImage(const unsigned char* bytes, size_t size, int width, int height,
                               const cv::Mat& matrix);
// Copies a matrix's pixels (rows without padding) into a new output image.
OutputImage* makeOutputImage(const cv::Mat& image);

// ensures: 0 and the image freed and unregistered (a crop holding it forgets it: its `image`
// becomes null); -33 when the pointer is not registered (only its value is compared; nothing
// is touched then). Any thread.
int32_t releaseOutputImage(OutputImage* image);
// ensures: 0 and the crop, its matrix header and its image (unless released before) freed;
// -33 when the pointer is not registered (nothing is touched then). Any thread.
int32_t releaseCroppedImage(CroppedImage* image);

// true when the crop is registered and its image is still held; used by exports that read a
// caller's CroppedImage.
bool isHeldCroppedImage(const CroppedImage* image);

// The recognition-object registry: objects live there until a flush. Objects are shared so
// that a call still using one keeps it alive across a flush.
// ensures: the new object's id (ids count from 0 again after a flush).
int registerRecognitionObject(std::shared_ptr<RecognitionObject> object);
// ensures: the object with that id, or null.
std::shared_ptr<RecognitionObject> findRecognitionObject(int id);
// ensures: the registered object with that id when it is an LBP object, else null. The caller
// shares ownership, so a flush meanwhile does not free the object under it.
std::shared_ptr<RECOG_OBJ_LBP> findLbpObject(int id);

// Frees every output image, then every cropped image, then every recognition object.
void flushRegistries();

// Counts of what the registries hold (output images plus cropped images; recognition objects).
size_t heldImageCount();
size_t recognitionObjectCount();

}  // namespace vela
