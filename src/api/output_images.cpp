#include "api/output_images.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "api/boundary.h"

namespace vela {

namespace {

// What the library handed out for one crop. The release frees what is recorded here, not
// what the caller-visible record says, so a caller writing into the record cannot make the
// library free foreign memory.
struct CropEntry {
    CroppedImage* crop;
    OutputImage* image;  // null once released on its own
    cv::Mat* matrix;
};

// The output-image and cropped-image registries, in insertion order. They share one lock:
// releasing a crop releases its image, and releasing an image detaches it from its crop, so
// both lists change together.
struct ImageRegistries {
    std::mutex mutex;
    std::vector<OutputImage*> outputs;
    std::vector<CropEntry> crops;

    std::vector<CropEntry>::iterator findCrop(const CroppedImage* crop) {
        return std::find_if(crops.begin(), crops.end(), [&](const CropEntry& e) { return e.crop == crop; });
    }

    // requires: the lock is held.
    int32_t releaseOutput(OutputImage* image) {
        const auto found = std::find(outputs.begin(), outputs.end(), image);
        if (found == outputs.end()) return VELA_NOT_OWNED;
        outputs.erase(std::remove(found, outputs.end(), image), outputs.end());
        // A crop whose own image is released forgets it, so that a later release of the crop
        // never frees an image that a new allocation placed at the same address.
        for (CropEntry& entry : crops) {
            if (entry.image != image) continue;
            entry.image = nullptr;
            entry.crop->image = nullptr;
        }
        delete[] image->data;
        delete image;
        return VELA_OK;
    }

    // requires: the lock is held.
    int32_t releaseCrop(CroppedImage* crop) {
        const auto found = findCrop(crop);
        if (found == crops.end()) return VELA_NOT_OWNED;
        const CropEntry entry = *found;
        crops.erase(found);
        delete entry.matrix;
        if (entry.image) releaseOutput(entry.image);  // already released on its own: nothing to do
        delete entry.crop;
        return VELA_OK;
    }
};

ImageRegistries& imageRegistries() {
    static ImageRegistries registries;
    return registries;
}

struct RecognitionRegistry {
    std::mutex mutex;
    std::vector<std::shared_ptr<RecognitionObject>> objects;  // index = id
};

RecognitionRegistry& recognitionRegistry() {
    static RecognitionRegistry registry;
    return registry;
}

// An unregistered output image holding a copy of the bytes, or null.
OutputImage* newOutputImage(const unsigned char* bytes, size_t size, int width, int height) {
    if (size > size_t(std::numeric_limits<int32_t>::max())) return nullptr;  // dataSize is int32
    auto* image = new (std::nothrow) OutputImage{};
    if (!image) return nullptr;
    image->data = new (std::nothrow) unsigned char[size > 0 ? size : 1];
    if (!image->data) {
        delete image;
        return nullptr;
    }
    if (size > 0 && bytes) std::memcpy(image->data, bytes, size);
    image->dataSize = int32_t(size);
    image->width = width;
    image->height = height;
    image->isEncoded = 0;
    return image;
}

void deleteOutputImage(OutputImage* image) {
    delete[] image->data;
    delete image;
}

}  // namespace

OutputImage* makeOutputImage(const unsigned char* bytes, size_t size, int width, int height) {
    OutputImage* image = newOutputImage(bytes, size, width, height);
    if (!image) return nullptr;
    auto& registries = imageRegistries();
    std::lock_guard<std::mutex> lock(registries.mutex);
    try {
        registries.outputs.push_back(image);
    } catch (const std::bad_alloc&) {
        deleteOutputImage(image);
        return nullptr;
    }
    return image;
}

OutputImage* makeOutputImage(const cv::Mat& image) {
    const cv::Mat continuous = image.isContinuous() ? image : image.clone();
    return makeOutputImage(continuous.data, continuous.total() * continuous.elemSize(), continuous.cols,
                           continuous.rows);
}

CroppedImage* makeCroppedImage(const unsigned char* bytes, size_t size, int width, int height,
                               const cv::Mat& matrix) {
    auto* crop = new (std::nothrow) CroppedImage{};
    OutputImage* image = newOutputImage(bytes, size, width, height);
    auto* header = new (std::nothrow) cv::Mat(matrix);  // shares the pixels, counts a reference
    if (!crop || !image || !header) {
        delete header;
        if (image) deleteOutputImage(image);
        delete crop;
        return nullptr;
    }
    crop->image = image;
    crop->matrix = header;
    auto& registries = imageRegistries();
    std::lock_guard<std::mutex> lock(registries.mutex);
    try {
        registries.outputs.reserve(registries.outputs.size() + 1);
        registries.crops.push_back(CropEntry{crop, image, header});
        registries.outputs.push_back(image);  // cannot fail after the reserve
    } catch (const std::bad_alloc&) {
        delete header;
        deleteOutputImage(image);
        delete crop;
        return nullptr;
    }
    return crop;
}

int32_t releaseOutputImage(OutputImage* image) {
    auto& registries = imageRegistries();
    std::lock_guard<std::mutex> lock(registries.mutex);
    return registries.releaseOutput(image);
}

int32_t releaseCroppedImage(CroppedImage* crop) {
    auto& registries = imageRegistries();
    std::lock_guard<std::mutex> lock(registries.mutex);
    return registries.releaseCrop(crop);
}

bool isHeldCroppedImage(const CroppedImage* crop) {
    auto& registries = imageRegistries();
    std::lock_guard<std::mutex> lock(registries.mutex);
    const auto found = registries.findCrop(crop);
    return found != registries.crops.end() && found->image != nullptr && found->image == crop->image;
}

int registerRecognitionObject(std::shared_ptr<RecognitionObject> object) {
    auto& registry = recognitionRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.objects.push_back(std::move(object));
    return int(registry.objects.size()) - 1;
}

std::shared_ptr<RecognitionObject> findRecognitionObject(int id) {
    auto& registry = recognitionRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (id < 0 || size_t(id) >= registry.objects.size()) return nullptr;
    return registry.objects[size_t(id)];
}

std::shared_ptr<RECOG_OBJ_LBP> findLbpObject(int id) {
    const auto object = std::dynamic_pointer_cast<RECOG_OBJECT>(findRecognitionObject(id));
    if (!object || object->m_type != TEMPLATE_TYPE_LBP) return nullptr;
    return std::dynamic_pointer_cast<RECOG_OBJ_LBP>(object);
}

void flushRegistries() {
    {
        auto& registries = imageRegistries();
        std::lock_guard<std::mutex> lock(registries.mutex);
        while (!registries.outputs.empty()) registries.releaseOutput(registries.outputs.front());
        // Their images are gone already; the crops' own inner releases find nothing to free.
        while (!registries.crops.empty()) registries.releaseCrop(registries.crops.front().crop);
    }
    std::vector<std::shared_ptr<RecognitionObject>> objects;
    {
        auto& registry = recognitionRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        objects.swap(registry.objects);
    }
    // Destroyed here, outside the lock, oldest first; an object a running call still holds
    // is destroyed when that call lets go of it.
    for (auto& object : objects) object.reset();
}

size_t heldImageCount() {
    auto& registries = imageRegistries();
    std::lock_guard<std::mutex> lock(registries.mutex);
    return registries.outputs.size() + registries.crops.size();
}

size_t recognitionObjectCount() {
    auto& registry = recognitionRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.objects.size();
}

}  // namespace vela
