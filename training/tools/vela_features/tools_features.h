// The feature rows the training tools write, each the library's own computation.
#pragma once
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/image_input.h"
#include "detect/face_verification.h"

namespace vela_tools {

constexpr int kFaceVerifierRowSize = vela::kFaceDescriptorSize;

// An image of a list: read as the analysis reads a file (Exif orientation applied), resized by
// `scale` when it is not 1 (linear when enlarging, area when reducing), mirrored when `flip`.
struct ImageRow {
    std::string path;
    double scale = 1;
    bool flip = false;
};

inline cv::Mat scaledImage(const ImageRow& row) {
    cv::Mat image = vela::readImageFile(row.path);
    if (image.empty()) throw std::runtime_error("cannot read image " + row.path);
    if (row.scale != 1) {
        cv::Mat scaled;
        cv::resize(image, scaled, cv::Size(), row.scale, row.scale, row.scale > 1 ? cv::INTER_LINEAR : cv::INTER_AREA);
        image = scaled;
    }
    if (row.flip) cv::flip(image, image, 1);
    return image;
}

// One image source per run of rows with the same image.
class SourceCache {
public:
    const vela::ImageSource& get(const ImageRow& row) {
        const std::string key = row.path + "|" + std::to_string(row.scale) + (row.flip ? "|flip" : "");
        if (key != m_key) {
            m_source = vela::ImageSource(scaledImage(row));
            m_key = key;
        }
        return m_source;
    }

private:
    vela::ImageSource m_source;
    std::string m_key;
};

// The face verifier's input for a rectangle of the source's image, as scoring computes it.
// raises: for a rectangle that is not inside the image (the library requires it).
inline void faceVerifierRow(const vela::ImageSource& source, const cv::Rect& rect, float* out) {
    const cv::Mat& image = source.image();
    if (rect.area() != 0 && (rect & cv::Rect(0, 0, image.cols, image.rows)) != rect)
        throw std::runtime_error("rectangle outside the image");
    vela::faceVerifierInput(source, rect, out);
}

}  // namespace vela_tools
