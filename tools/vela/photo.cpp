/*
 * Reads photographs through the library's decoder and wraps their pixels as raw buffers for the C
 * interface. Also parses command-line eyes and stores them in a record, and writes images.
 * rawBuffer only points at a photo's pixels, so the Photo must outlive every buffer made from it.
 */
#include "photo.h"

#include <climits>
#include <cstdio>
#include <limits>

#include <opencv2/imgcodecs.hpp>

#include "cli.h"
#include "core/image_input.h"

namespace vela_tool {

Photo loadPhoto(const std::string& path) {
    const std::vector<unsigned char> bytes = readFileBytes(path);
    if (bytes.empty()) throw InputError(path, "empty file");
    // ImageBuffer and the decoder's limits use int sizes, so files beyond INT_MAX bytes are
    // refused before decoding.
    if (bytes.size() > size_t(std::numeric_limits<int>::max()))
        throw InputError(path, "file larger than 2 GB");
    const vela::DecodedImage decoded = vela::decodeImageFile(bytes.data(), bytes.size());
    if (decoded.image.empty()) throw InputError(path, decoded.problem);
    // A non-continuous image is cloned, so rawBuffer's total() * elemSize() covers the pixel data
    // as one block.
    Photo photo{path, decoded.image.isContinuous() ? decoded.image : decoded.image.clone()};
    return photo;
}

ImageBuffer rawBuffer(const cv::Mat& pixels) {
    ImageBuffer buffer{};
    buffer.data = pixels.data;
    buffer.dataSize = int32_t(pixels.total() * pixels.elemSize());
    buffer.width = pixels.cols;
    buffer.height = pixels.rows;
    buffer.isEncoded = 0;
    return buffer;
}

GivenEyes parseEyes(const std::string& text) {
    int v[4];
    char tail = 0;
    // The trailing %c catches extra text. "1,2,3,4x" scans five items and "1,2,3" scans three, and
    // both are refused.
    if (std::sscanf(text.c_str(), "%d,%d,%d,%d%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4)
        throw UsageError("--eyes wants four integers X1,Y1,X2,Y2, got '" + text + "'");
    GivenEyes eyes{cv::Point(v[0], v[1]), cv::Point(v[2], v[3])};
    if (eyes.first == eyes.second) throw UsageError("--eyes: the two eyes are at the same point");
    if (eyes.first == cv::Point(0, 0) || eyes.second == cv::Point(0, 0))
        throw UsageError("--eyes: (0, 0) means 'not given' to the library; give both eyes");
    return eyes;
}

void putEyes(const GivenEyes& eyes, ImageAnalysisResult& record) {
    // The eye with the smaller x is the left one, and equal x falls back to the smaller y.
    // "300,200,100,210" puts (100,210) in eye B and (300,200) in eye A.
    const bool firstIsLeft = eyes.first.x < eyes.second.x ||
                             (eyes.first.x == eyes.second.x && eyes.first.y < eyes.second.y);
    const cv::Point left = firstIsLeft ? eyes.first : eyes.second;
    const cv::Point right = firstIsLeft ? eyes.second : eyes.first;
    record.eyeBX = left.x;
    record.eyeBY = left.y;
    record.eyeAX = right.x;
    record.eyeAY = right.y;
}

void writeImage(const std::string& path, const cv::Mat& image) {
    bool written = false;
    try {
        // Both a thrown cv::Exception and a false return become an InputError naming the path.
        written = cv::imwrite(path, image);
    } catch (const cv::Exception& e) {
        throw InputError(path, "cannot write the image (" + e.err + ")");
    }
    if (!written) throw InputError(path, "cannot write the image (unknown extension or unwritable place)");
}

}  // namespace vela_tool
