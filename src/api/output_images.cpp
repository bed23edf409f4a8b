#include "api/output_images.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "api/boundary.h"

namespace vela {

namespace {

// Each registry keeps insertion order; a mutex per registry keeps concurrent callers from
// corrupting it.
template <class T>
struct Registry {
    std::recursive_mutex mutex;
    std::vector<T> entries;

    bool contains(const T& p) {
        return std::find(entries.begin(), entries.end(), p) != entries.end();
    }
    void removeAll(const T& p) { entries.erase(std::remove(entries.begin(), entries.end(), p), entries.end()); }
};

Registry<OutputImage*>& outputRegistry() {
    static Registry<OutputImage*> registry;
    return registry;
}
Registry<CroppedImage*>& croppedRegistry() {
    static Registry<CroppedImage*> registry;
    return registry;
}
struct RecognitionRegistry {
    std::recursive_mutex mutex;
    std::vector<std::shared_ptr<RecognitionObject>> objects;  // index = id
};
RecognitionRegistry& recognitionRegistry() {
    static RecognitionRegistry registry;
    return registry;
}

}  // namespace

OutputImage* makeOutputImage(const unsigned char* bytes, size_t size, int width, int height) {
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
    auto& registry = outputRegistry();
    std::lock_guard<std::recursive_mutex> lock(registry.mutex);
    try {
        registry.entries.push_back(image);
    } catch (...) {
        delete[] image->data;
        delete image;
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
    if (!crop) return nullptr;
    crop->image = makeOutputImage(bytes, size, width, height);
    if (!crop->image) {
        delete crop;
        return nullptr;
    }
    crop->matrix = new (std::nothrow) cv::Mat(matrix);
    auto& registry = croppedRegistry();
    std::lock_guard<std::recursive_mutex> lock(registry.mutex);
    try {
        registry.entries.push_back(crop);
    } catch (...) {
        releaseOutputImage(crop->image);
        delete static_cast<cv::Mat*>(crop->matrix);
        delete crop;
        return nullptr;
    }
    return crop;
}

int32_t releaseOutputImage(OutputImage* image) {
    {
        auto& registry = outputRegistry();
        std::lock_guard<std::recursive_mutex> lock(registry.mutex);
        if (!registry.contains(image)) return VELA_NOT_OWNED;
        registry.removeAll(image);
    }
    // A crop whose own image is released forgets it, so that a later release of the crop
    // never frees an image that a new allocation placed at the same address.
    {
        auto& crops = croppedRegistry();
        std::lock_guard<std::recursive_mutex> lock(crops.mutex);
        for (CroppedImage* crop : crops.entries)
            if (crop->image == image) crop->image = nullptr;
    }
    delete[] image->data;
    delete image;
    return VELA_OK;
}

int32_t releaseCroppedImage(CroppedImage* crop) {
    auto& registry = croppedRegistry();
    {
        std::lock_guard<std::recursive_mutex> lock(registry.mutex);
        if (!registry.contains(crop)) return VELA_NOT_OWNED;
        registry.removeAll(crop);
    }
    delete static_cast<cv::Mat*>(crop->matrix);
    crop->matrix = nullptr;
    if (crop->image) releaseOutputImage(crop->image);
    delete crop;
    return VELA_OK;
}

bool isHeldCroppedImage(const CroppedImage* crop) {
    auto& registry = croppedRegistry();
    std::lock_guard<std::recursive_mutex> lock(registry.mutex);
    if (!registry.contains(const_cast<CroppedImage*>(crop)) || !crop->image) return false;
    auto& outputs = outputRegistry();
    std::lock_guard<std::recursive_mutex> outputLock(outputs.mutex);
    return outputs.contains(crop->image);
}

int registerRecognitionObject(std::shared_ptr<RecognitionObject> object) {
    auto& registry = recognitionRegistry();
    std::lock_guard<std::recursive_mutex> lock(registry.mutex);
    registry.objects.push_back(std::move(object));
    return int(registry.objects.size()) - 1;
}

std::shared_ptr<RecognitionObject> findRecognitionObject(int id) {
    auto& registry = recognitionRegistry();
    std::lock_guard<std::recursive_mutex> lock(registry.mutex);
    if (id < 0 || size_t(id) >= registry.objects.size()) return nullptr;
    return registry.objects[size_t(id)];
}

void flushRegistries() {
    for (;;) {
        OutputImage* first = nullptr;
        {
            auto& registry = outputRegistry();
            std::lock_guard<std::recursive_mutex> lock(registry.mutex);
            if (registry.entries.empty()) break;
            first = registry.entries.front();
        }
        releaseOutputImage(first);
    }
    for (;;) {
        CroppedImage* first = nullptr;
        {
            auto& registry = croppedRegistry();
            std::lock_guard<std::recursive_mutex> lock(registry.mutex);
            if (registry.entries.empty()) break;
            first = registry.entries.front();
        }
        releaseCroppedImage(first);
    }
    std::vector<std::shared_ptr<RecognitionObject>> objects;
    {
        auto& registry = recognitionRegistry();
        std::lock_guard<std::recursive_mutex> lock(registry.mutex);
        objects.swap(registry.objects);
    }
    // Objects still used by a running call are destroyed when that call lets go of them.
}

}  // namespace vela
