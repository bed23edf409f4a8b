// Photographs as the tool reads them. One reader decides how a file is read: the library's own
// (src/core/image_input, compiled into the tool), which checks the header before decoding (the
// pixel limit, cut-short or damaged JPEG and PNG files) and applies the JPEG Exif orientation.
// The analysis gets the file's path, so the library reads it itself; the pixels here, read by
// the same code, serve the calls that take pixels (crop, templates, location) and the drawings,
// so every call and every drawing shares one set of pixel coordinates.
#pragma once
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "vela/vela.h"

namespace vela_tool {

struct Photo {
    std::string path;
    cv::Mat pixels;  // 8-bit BGR, continuous
};

// Reads and decodes a photograph. Raises InputError naming the file and why it cannot be used
// (missing, a folder, unreadable, empty, damaged or cut short, above the pixel limit, not an
// image), before decoding whenever the header already tells.
Photo loadPhoto(const std::string& path);

// A raw-pixel ImageBuffer over the photo's pixels (valid while the photo lives).
ImageBuffer rawBuffer(const cv::Mat& pixels);

// Two eye centres given on the command line as "X1,Y1,X2,Y2" (either order).
struct GivenEyes {
    cv::Point first;
    cv::Point second;
};
// Raises UsageError for anything but four integers with two distinct points.
GivenEyes parseEyes(const std::string& text);

// Puts given eyes into a record as the analysis reads them: the left-hand eye of the image is
// eye B and the right-hand one eye A, as for located eyes, so that crops come out upright.
void putEyes(const GivenEyes& eyes, ImageAnalysisResult& record);

// Writes an image file (format from the extension); raises InputError on failure.
void writeImage(const std::string& path, const cv::Mat& image);

}  // namespace vela_tool
