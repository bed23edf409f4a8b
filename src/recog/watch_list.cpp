/*
 * Helpers for searching a watch list. rectangleFromQuad turns an interface quad into a clipped
 * rectangle. readTemplates parses a packed run of serialised LBP templates, and addToGallery
 * appends their vectors to the recogniser, one label per template. predictRectangles then scores
 * each rectangle of one image against that gallery.
 */
#include "recog/watch_list.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "core/image_input.h"

namespace vela {

cv::Rect rectangleFromQuad(const int32_t* quad, cv::Size imageSize) {
    const int64_t left = quad[0], top = quad[1];
    // Example: quad (10, 20, -50, 80) gives width ||-50| - |10|| = 40 and height ||80| - |20|| =
    // 60, so reversed or negative corners still yield a size.
    const int64_t width = std::llabs(std::llabs(quad[2]) - std::llabs(left));
    const int64_t height = std::llabs(std::llabs(quad[3]) - std::llabs(top));
    const int64_t x0 = std::max<int64_t>(left, 0), y0 = std::max<int64_t>(top, 0);
    const int64_t x1 = std::min<int64_t>(left + width, imageSize.width);
    const int64_t y1 = std::min<int64_t>(top + height, imageSize.height);
    // Clipping can leave x1 below x0, for instance when the left edge lies past the image width;
    // the empty rectangle is returned then.
    if (x1 < x0 || y1 < y0) return cv::Rect();
    return cv::Rect(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
}

int readTemplates(const unsigned char* data, const int32_t* sizes, int count, std::vector<FaceTemplatePtr>& templates) {
    templates.clear();
    if (count < 0 || (count > 0 && (!data || !sizes))) return -1;
    int64_t offset = 0;
    for (int i = 0; i < count; ++i) {
        // A negative size is refused before it could move the offset backwards, and every failure
        // clears the partial list so a failure leaves it empty.
        if (sizes[i] < 0) {
            templates.clear();
            return -1;
        }
        FaceTemplatePtr faceTemplate;
        if (deserializeFaceTemplate(data + offset, size_t(sizes[i]), faceTemplate) != 0 ||
            faceTemplate->m_type != TEMPLATE_TYPE_LBP) {
            templates.clear();
            return -1;
        }
        templates.push_back(std::move(faceTemplate));
        // The offset is 64-bit, so the running sum of many 32-bit sizes cannot wrap.
        offset += sizes[i];
    }
    return 0;
}

void addToGallery(LBPRecog& recog, const std::vector<FaceTemplatePtr>& templates, const int32_t* labels) {
    std::vector<cv::Mat> vectors;
    std::vector<int> galleryLabels;
    for (size_t i = 0; i < templates.size(); ++i) {
        // clone copies the values, so the gallery does not depend on how long the templates live.
        vectors.push_back(cv::Mat(1, templates[i]->m_count, CV_32F, templates[i]->m_values).clone());
        galleryLabels.push_back(labels[i]);
    }
    recog.update(vectors, galleryLabels);
}

void predictRectangles(const LBPRecog& recog, const cv::Mat& image, const std::vector<cv::Rect>& rectangles,
                       std::vector<int32_t>& labels, std::vector<float>& scores) {
    labels.assign(rectangles.size(), -1);
    scores.assign(rectangles.size(), -1.0f);
    if (image.type() != CV_8UC1 && image.type() != CV_8UC3) return;
    const ImageSource source(image);  // one pyramid for all rectangles
    for (size_t i = 0; i < rectangles.size(); ++i) {
        if (rectangles[i].area() <= 0) continue;
        const cv::Mat crop = recog.cropFromBox(source, rectangles[i]);
        if (crop.empty()) continue;
        int label = -1;
        double confidence = -1;
        recog.predict(crop, label, confidence);
        labels[i] = label;
        scores[i] = float(confidence);
    }
}

}  // namespace vela
