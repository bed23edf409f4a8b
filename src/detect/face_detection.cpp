#include "detect/face_detection.h"

#include <algorithm>
#include <mutex>
#include <tuple>

#include <opencv2/imgproc.hpp>

#include "core/errors.h"
#include "core/pyramid.h"
#include "models/embedded.h"

namespace vela {

const uint8_t kBrightenTable[256] = {
    0, 4, 8, 11, 15, 18, 21, 24, 28, 31, 33, 36, 39, 42, 44, 47,
    50, 52, 54, 57, 59, 61, 64, 66, 68, 70, 72, 74, 76, 78, 80, 82,
    84, 86, 87, 89, 91, 93, 94, 96, 98, 99, 101, 102, 104, 105, 107, 108,
    110, 111, 113, 114, 115, 117, 118, 120, 121, 122, 123, 125, 126, 127, 129, 130,
    131, 132, 133, 134, 136, 137, 138, 139, 140, 141, 142, 143, 144, 146, 147, 148,
    149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 158, 159, 160, 161, 162, 163,
    164, 165, 166, 167, 167, 168, 169, 170, 171, 172, 173, 173, 174, 175, 176, 177,
    177, 178, 179, 180, 180, 181, 182, 183, 184, 184, 185, 186, 186, 187, 188, 189,
    189, 190, 191, 191, 192, 193, 194, 194, 195, 196, 196, 197, 198, 198, 199, 200,
    200, 201, 201, 202, 203, 203, 204, 205, 205, 206, 206, 207, 208, 208, 209, 209,
    210, 211, 211, 212, 212, 213, 213, 214, 215, 215, 216, 216, 217, 217, 218, 218,
    219, 220, 220, 221, 221, 222, 222, 223, 223, 224, 224, 225, 225, 226, 226, 227,
    227, 228, 228, 229, 229, 230, 230, 231, 231, 232, 232, 233, 233, 234, 234, 235,
    235, 236, 236, 237, 237, 238, 238, 238, 239, 239, 240, 240, 241, 241, 242, 242,
    242, 243, 243, 244, 244, 245, 245, 245, 246, 246, 247, 247, 248, 248, 248, 249,
    249, 250, 250, 251, 251, 251, 252, 252, 253, 253, 253, 254, 254, 255, 255, 255
};

namespace {

constexpr double kScaleFactor = 1.1;
constexpr int kMinNeighbours = 1;
// The analysis looks for faces of at least 160 pixels, larger in large photographs.
constexpr double kMinFaceShare = 0.12;
constexpr int kMinFaceFloor = 160;

void loadCascade(CascadeClassifierEx& cascade, const char* name) {
    const EmbeddedModel& text = embeddedModel(name);
    // A failed read leaves the cascade empty, and an empty cascade finds nothing.
    cascade.loadFromText(reinterpret_cast<const char*>(text.data), text.size);
}

}  // namespace

FaceDetectionModels& detectionModels() {
    static FaceDetectionModels models;
    return models;
}

void ensureDetectionModels() { ensureDetectionModels(detectionModels()); }

void ensureDetectionModels(FaceDetectionModels& models) {
    if (models.loaded.load(std::memory_order_acquire)) return;
    std::lock_guard<std::recursive_mutex> lock(detectionMutex());
    if (models.loaded.load(std::memory_order_relaxed)) return;
    if (models.cascadeA.empty()) loadCascade(models.cascadeA, "haarcascade_frontalface_alt");
    // The verifier is trained on this detector's candidates; until its text exists the build
    // still detects, and scoring reports the missing model.
    if (models.verifier.empty() && hasEmbeddedModel("face_verifier"))
        loadNetworkFromText(models.verifier, embeddedModel("face_verifier"));
    models.loaded.store(true, std::memory_order_release);
}

namespace {

// dst = the brightening curve of src, pixel by pixel (dst may be src itself).
void applyBrightening(const cv::Mat& src, cv::Mat& dst) {
    for (int y = 0; y < src.rows; ++y) {
        const uint8_t* in = src.ptr<uint8_t>(y);
        uint8_t* out = dst.ptr<uint8_t>(y);
        int x = 0;
        for (; x + 4 <= src.cols; x += 4) {
            out[x] = kBrightenTable[in[x]];
            out[x + 1] = kBrightenTable[in[x + 1]];
            out[x + 2] = kBrightenTable[in[x + 2]];
            out[x + 3] = kBrightenTable[in[x + 3]];
        }
        for (; x < src.cols; ++x) out[x] = kBrightenTable[in[x]];
    }
}

}  // namespace

void brighten(cv::Mat& image) {
    VL_ASSERT(image.type() == CV_8UC1, "brighten", "faceDetection");
    applyBrightening(image, image);
}

cv::Size minimumFaceSize(cv::Size imageSize, cv::Size requested) {
    if (requested.width != 0 || requested.height != 0) return requested;
    const int side = roundEven(kMinFaceShare * std::min(imageSize.width, imageSize.height));
    return side >= kMinFaceFloor ? cv::Size(side, side) : cv::Size(kMinFaceFloor, kMinFaceFloor);
}

std::vector<cv::Mat> detectionImages(const cv::Mat& image, bool withRedChannel) {
    std::vector<cv::Mat> images;
    if (image.empty()) return images;
    if (image.type() == CV_8UC1) {
        images.push_back(image);
    } else if (image.type() == CV_8UC3) {
        cv::Mat grey;
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
        images.push_back(grey);
        images.emplace_back(grey.size(), CV_8UC1);
        applyBrightening(grey, images.back());
        if (withRedChannel) {
            // The red channel and its brightened copy in one pass over the pixels.
            cv::Mat red(image.size(), CV_8UC1), brightRed(image.size(), CV_8UC1);
            for (int y = 0; y < image.rows; ++y) {
                const uint8_t* bgr = image.ptr<uint8_t>(y);
                uint8_t* r = red.ptr<uint8_t>(y);
                uint8_t* b = brightRed.ptr<uint8_t>(y);
                int x = 0;
                for (; x + 4 <= image.cols; x += 4) {
                    const uint8_t v0 = bgr[3 * x + 2], v1 = bgr[3 * x + 5], v2 = bgr[3 * x + 8], v3 = bgr[3 * x + 11];
                    r[x] = v0;
                    r[x + 1] = v1;
                    r[x + 2] = v2;
                    r[x + 3] = v3;
                    b[x] = kBrightenTable[v0];
                    b[x + 1] = kBrightenTable[v1];
                    b[x + 2] = kBrightenTable[v2];
                    b[x + 3] = kBrightenTable[v3];
                }
                for (; x < image.cols; ++x) {
                    r[x] = bgr[3 * x + 2];
                    b[x] = kBrightenTable[r[x]];
                }
            }
            images.push_back(red);
            images.push_back(brightRed);
        }
    }
    return images;
}

void runCascade(CascadeClassifierEx& cascade, const cv::Mat& image, cv::Size minSize, std::vector<cv::Rect>& found) {
    // OpenCV 4 raises on an empty cascade; here a cascade that failed to load finds nothing.
    if (cascade.empty()) return;
    std::vector<cv::Rect> rects;
    rects.reserve(1000);
    cascade.detectConcurrently(image, rects, kScaleFactor, kMinNeighbours, minSize, cv::Size());
    // OpenCV's parallel search hands its rectangles back in an order that depends on thread
    // timing (the set is always the same). The order decides which of two near-duplicates the
    // merge keeps and which of two equal scores wins, so every run is put in one fixed order:
    // top to bottom, left to right, smaller first.
    std::sort(rects.begin(), rects.end(), [](const cv::Rect& a, const cv::Rect& b) {
        return std::tie(a.y, a.x, a.width, a.height) < std::tie(b.y, b.x, b.width, b.height);
    });
    found.insert(found.end(), rects.begin(), rects.end());
}

int64_t rectArea(const cv::Rect& r) { return int64_t(r.width) * int64_t(r.height); }

int64_t intersectionArea(const cv::Rect& a, const cv::Rect& b) {
    const int64_t width = int64_t(std::min(a.x + a.width, b.x + b.width)) - std::max(a.x, b.x);
    const int64_t height = int64_t(std::min(a.y + a.height, b.y + b.height)) - std::max(a.y, b.y);
    return width > 0 && height > 0 ? width * height : 0;
}

bool overlapsMostOfSmaller(const cv::Rect& a, const cv::Rect& b) {
    return 10 * intersectionArea(a, b) > 8 * std::min(rectArea(a), rectArea(b));
}

void mergeDuplicateCandidates(std::vector<cv::Rect>& candidates) {
    for (size_t i = 0; i + 1 < candidates.size(); ++i) {
        const int64_t areaI = rectArea(candidates[i]);
        if (areaI <= 0) continue;
        for (size_t j = i + 1; j < candidates.size(); ++j) {
            const int64_t areaJ = rectArea(candidates[j]);
            if (areaJ <= 0) continue;
            const int64_t overlap = intersectionArea(candidates[i], candidates[j]);
            if (10 * overlap > 8 * areaI && 10 * overlap > 8 * areaJ) candidates[j] = cv::Rect();
        }
    }
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [](const cv::Rect& r) { return rectArea(r) <= 0; }),
                     candidates.end());
}

int detectFaceCandidates(const ImageSource& source, std::vector<cv::Rect>& candidates, bool withRedChannel,
                         cv::Size minSize) {
    return detectFaceCandidates(detectionModels(), source, candidates, withRedChannel, minSize);
}

int detectFaceCandidates(FaceDetectionModels& models, const ImageSource& source, std::vector<cv::Rect>& candidates,
                         bool withRedChannel, cv::Size minSize) {
    candidates.clear();
    const cv::Mat& image = source.image();
    const std::vector<cv::Mat> images = detectionImages(image, withRedChannel);
    if (images.empty()) return 0;
    const cv::Size faceMin = minimumFaceSize(image.size(), minSize);
    // The searches run outside the detection mutex: each borrows a cascade instance of its own,
    // so analyses on several threads search at the same time.
    for (const cv::Mat& detectionImage : images) runCascade(models.cascadeA, detectionImage, faceMin, candidates);
    if (candidates.empty()) {
        {
            std::lock_guard<std::recursive_mutex> lock(detectionMutex());
            if (models.cascadeB.empty()) loadCascade(models.cascadeB, "haarcascade_frontalface_default");
        }
        for (const cv::Mat& detectionImage : images) runCascade(models.cascadeB, detectionImage, faceMin, candidates);
    }
    mergeDuplicateCandidates(candidates);
    return int(candidates.size());
}

std::vector<cv::Rect> faceCandidates(const cv::Mat& image, bool withRedChannel, cv::Size minSize) {
    ensureDetectionModels();
    std::vector<cv::Rect> candidates;
    detectFaceCandidates(ImageSource(image), candidates, withRedChannel, minSize);
    return candidates;
}

}  // namespace vela
