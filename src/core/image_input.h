// Image input: the three forms callers hand images in, the conversions every part uses, and
// ImageSource, through which an analysis reaches its image and the shared pyramid.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "vela/vela.h"

namespace vela {

// An image decoded from a file or from bytes, or the reason there is none.
struct DecodedImage {
    cv::Mat image;        // 8-bit 3-channel; empty when unreadable
    std::string problem;  // empty when decoded, else the reason ("truncated JPEG: ...")
    bool aboveLimit = false;  // refused for its size (image_header.h)
};

// requires: `size` readable bytes at `bytes` (null allowed with size 0).
// ensures: the header is read first (image_header.h): a damaged or cut-short JPEG or PNG, or a
// declared size above the pixel limit, is refused before any decoding; otherwise the bytes are
// decoded as 3-channel colour without Exif orientation, and a format whose header is not read
// here is held to the same limit once decoded. OpenCV's own decode errors become a problem.
DecodedImage decodeImageBytes(const unsigned char* bytes, size_t size);

// The bytes of an image file: decoded as decodeImageBytes does, with the JPEG Exif orientation
// (exifOrientation) applied once. The one reader of image files, for the library's path
// functions and the vela tool alike.
DecodedImage decodeImageFile(const unsigned char* bytes, size_t size);

// ensures: the file read once and decoded by decodeImageFile; the problem names why it is
// unreadable (cannot be opened, empty file, damaged, too large, not an image).
DecodedImage readImage(const std::string& path);

// requires: nothing.
// ensures: empty when the buffer may be read; otherwise why it must not be, decided from its
// fields alone before any byte is read: null data, a dataSize that is not positive, raw pixels
// with a width or height that is not positive or a dataSize below width x height x 3, raw
// pixels above the pixel limit.
std::string imageBufferProblem(const ImageBuffer& buffer);

// The image of a caller's buffer as every ImageBuffer export takes it.
// ensures: raises cv::Exception (StsBadArg) naming the reason when imageBufferProblem refuses the
// buffer or the encoded image is above the pixel limit; otherwise decodeImageBuffer's result
// (empty for bytes that do not decode whole).
cv::Mat decodeCallerImage(const ImageBuffer& buffer);

// requires: nothing (null data or non-positive sizes give an empty matrix).
// ensures: encoded input is decoded by decodeImageBytes (without Exif orientation);
// raw input becomes a header over the caller's pixels (no copy). Empty matrix on failure.
cv::Mat decodeImageBuffer(const ImageBuffer& buffer);

// ensures: readImage's image (empty when unreadable).
cv::Mat readImageFile(const std::string& path);

// requires: `size` readable bytes at `bytes` (null allowed with any size).
// ensures: the Exif orientation value of a JPEG held in memory as stored (1..8 when valid), or 0
// when there is none (not a JPEG, no APP1 Exif block, a malformed block, or any offset or
// length reaching past `size`). Never reads outside the bytes.
int exifOrientation(const unsigned char* bytes, size_t size);

// Applies an Exif orientation value (others than 2..8 leave the image as it is).
cv::Mat applyOrientation(const cv::Mat& image, int orientation);

namespace vlfutils {
// requires: steps >= 0 (else the assertion "steps >= 0").
// ensures: destination is the source turned clockwise by 90 degrees per step; elements of any
// size move whole; destination is reallocated only when its size or type differ.
void rotate90(const cv::Mat& source, cv::Mat& destination, int steps);
}  // namespace vlfutils

// 8-bit 3-channel: unchanged (shared); 8-bit other channel count: rows reinterpreted as
// 3-channel rows of the same bytes (the OpenCV reshape error when a row is not a multiple of
// 3 bytes); other depths: converted (scale 1, saturated) keeping the channels, then the rules
// again, so the result always has the target type.
cv::Mat toU8C3(const cv::Mat& image);
// The same rules with 32-bit float single channel as the target.
cv::Mat toF32C1(const cv::Mat& image);
// The same rules with 8-bit single channel as the target.
cv::Mat toU8C1(const cv::Mat& image);

// Clips a rectangle to the matrix; (0, 0, 0, 0) when nothing is left on a side.
cv::Rect clipRect(const cv::Rect& rectangle, const cv::Mat& image);

// The image of one call and its pyramid of halved copies, shared by every copy of the source.
class ImageSource {
public:
    ImageSource();                                   // empty
    explicit ImageSource(const std::string& path);   // read from the file on first use
    explicit ImageSource(const cv::Mat& image);      // pyramid starts with the image
    // Copies share the pyramid (and extend it for all).

    // The full-resolution image (read from the path on first use; empty if unreadable).
    const cv::Mat& image() const;
    // The shared pyramid: element 0 is the image, element k the image halved k times.
    std::vector<cv::Mat>& levels() const { return *m_levels; }
    const std::string& path() const { return m_path; }
    // Drops this record's hold on the pyramid.
    void release();

private:
    // Shared ownership: a copy never outlives the pixels it points at.
    std::shared_ptr<std::vector<cv::Mat>> m_levels;
    std::string m_path;
};

}  // namespace vela
