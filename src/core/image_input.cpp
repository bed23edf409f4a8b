/*
 * Turns encoded bytes, files and caller buffers into 8-bit 3-channel OpenCV images, and supplies
 * the shared type conversions and the pyramid holder. Encoded input goes through readImageHeader,
 * then the JPEG or PNG data check, then cv::imdecode, then the pixel limit and toU8C3, in that
 * order. Only decodeImageFile and readImage add the Exif orientation, which is found by a
 * bounds-checked byte walk and applied with flips and the element-wise rotate90. ImageSource keeps
 * the image and its halved copies in one vector that all its copies share, filled lazily from the
 * path.
 */
#include "core/image_input.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <opencv2/imgcodecs.hpp>

#include "core/errors.h"
#include "core/image_header.h"
#include "core/jpeg_check.h"
#include "core/png_check.h"

namespace vela {

namespace {

// Colour decode without OpenCV's own orientation handling: a path is turned exactly once,
// by our Exif reader; an encoded buffer not at all.
constexpr int kDecodeFlags = cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION;

// Bounds test plus 16- and 32-bit reads over one byte range in a chosen byte order; the reads
// check nothing themselves, so every read below is preceded by a has() covering it.
struct ByteReader {
    const unsigned char* bytes;
    size_t size;
    bool bigEndian;

    // Tested as length <= size - offset after offset <= size so the sum never overflows; has(size,
    // 0) is true.
    bool has(size_t offset, size_t length) const { return offset <= size && length <= size - offset; }
    uint32_t u16(size_t offset) const {
        return bigEndian ? (uint32_t(bytes[offset]) << 8) | bytes[offset + 1]
                         : (uint32_t(bytes[offset + 1]) << 8) | bytes[offset];
    }
    uint32_t u32(size_t offset) const {
        return bigEndian ? (u16(offset) << 16) | u16(offset + 2) : (u16(offset + 2) << 16) | u16(offset);
    }
};

}  // namespace

int exifOrientation(const unsigned char* bytes, size_t size) {
    // Only bytes starting with the JPEG start marker FF D8 can give an orientation; anything else
    // yields 0.
    if (!bytes || size < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return 0;
    const ByteReader be{bytes, size, true};
    // Segment scan: every segment starts with FF and a marker; all but APP1 are skipped by
    // their big-endian length, which counts its own two bytes.
    size_t pos = 2;
    for (;;) {
        if (!be.has(pos, 4) || bytes[pos] != 0xFF) return 0;
        // The first APP1 segment is taken as the Exif one; if it is not Exif, 0 is returned
        // without looking at later segments.
        if (bytes[pos + 1] == 0xE1) break;
        // Example: a segment FF E0 00 10 moves pos on by 2 + 16 = 18 bytes, to the next marker.
        pos += 2 + be.u16(pos + 2);
    }
    const size_t lengthField = pos + 2;
    if (!be.has(lengthField, be.u16(lengthField))) return 0;  // APP1 reaching past the file
    const size_t exifHeader = lengthField + 2;
    if (!be.has(exifHeader, 6) || std::memcmp(bytes + exifHeader, "Exif\0\0", 6) != 0) return 0;
    const size_t tiff = exifHeader + 6;
    if (!be.has(tiff, 8)) return 0;
    // The TIFF byte-order mark, II or MM, sets the order of every later read through r.
    if (bytes[tiff] != bytes[tiff + 1] || (bytes[tiff] != 'I' && bytes[tiff] != 'M')) return 0;
    const ByteReader r{bytes, size, bytes[tiff] == 'M'};
    if (r.u16(tiff + 2) != 42) return 0;
    // The first directory offset counts from the TIFF header, not from the start of the file.
    const size_t directory = tiff + size_t(r.u32(tiff + 4));
    if (!r.has(directory, 2)) return 0;
    const size_t entries = r.u16(directory);
    // All 12-byte entries are bounds-checked at once, so the loop reads them without further
    // tests.
    if (!r.has(directory + 2, 12 * entries)) return 0;
    int orientation = 0;
    for (size_t i = 0; i < entries; ++i) {
        const size_t entry = directory + 2 + 12 * i;
        // Tag 0x0112 of type 3 (SHORT) with count 1; a later matching entry overwrites an earlier
        // one, and the value is returned without a range check.
        if (r.u16(entry) == 0x0112 && r.u16(entry + 2) == 3 && r.u32(entry + 4) == 1)
            orientation = int(r.u16(entry + 8));  // a SHORT sits in the first two value bytes
    }
    return orientation;
}

namespace vlfutils {

void rotate90(const cv::Mat& source, cv::Mat& destination, int steps) {
    VL_ASSERT(steps >= 0);
    const int d = steps % 4;
    if (d == 0) {
        source.copyTo(destination);
        return;
    }
    // Elements are moved whole by their byte size, so every type turns (cv::transpose knows
    // only some element sizes). A destination sharing the source's pixels gets new ones.
    const cv::Size turned = d == 2 ? source.size() : cv::Size(source.rows, source.cols);
    // Two headers into one buffer, including an ROI of it, share datastart; writing into such a
    // destination while reading source would overwrite pixels not yet moved.
    const bool aliased = destination.datastart != nullptr && destination.datastart == source.datastart;
    cv::Mat out = aliased ? cv::Mat() : destination;
    out.create(turned, source.type());
    const size_t elementSize = source.elemSize();
    for (int i = 0; i < source.rows; ++i) {
        const uchar* from = source.ptr(i);
        for (int j = 0; j < source.cols; ++j, from += elementSize) {
            // For one clockwise step, source (i, j) lands at row j, column source.rows - 1 - i: in
            // a 2 x 3 source, (0, 0) goes to (0, 1) of the 3 x 2 result, its top-right corner.
            uchar* to = d == 1   ? out.ptr(j, out.cols - 1 - i)
                        : d == 2 ? out.ptr(out.rows - 1 - i, out.cols - 1 - j)
                                 : out.ptr(out.rows - 1 - j, i);
            std::memcpy(to, from, elementSize);
        }
    }
    // Assigning only at the end lets an aliased destination take the newly filled buffer.
    destination = out;
}

}  // namespace vlfutils

cv::Mat applyOrientation(const cv::Mat& image, int orientation) {
    cv::Mat out;
    // Flip code 1 mirrors left-right, 0 top-bottom, -1 both (a half turn); cases 5 and 7 pair a
    // clockwise quarter turn with a mirror, and case 8 is three clockwise quarter turns.
    switch (orientation) {
        case 2: cv::flip(image, out, 1); return out;
        case 3: cv::flip(image, out, -1); return out;
        case 4: cv::flip(image, out, 0); return out;
        case 5: vlfutils::rotate90(image, out, 1); cv::flip(out, out, 1); return out;
        case 6: vlfutils::rotate90(image, out, 1); return out;
        case 7: vlfutils::rotate90(image, out, 1); cv::flip(out, out, 0); return out;
        case 8: vlfutils::rotate90(image, out, 3); return out;
        // Returns the input header itself, sharing its pixels, for 1, 0 and every other value.
        default: return image;
    }
}

DecodedImage decodeImageBytes(const unsigned char* bytes, size_t size) {
    DecodedImage out;
    // The header comes first, so an oversized or damaged file is refused before any decoder
    // allocates for it.
    const ImageHeader header = readImageHeader(bytes, size);
    if (!header.problem.empty()) {
        out.problem = header.problem;
        out.aboveLimit = header.aboveLimit;
        return out;
    }
    // The bytes are wrapped in a one-row Mat whose column count is an int, so a buffer beyond
    // INT32_MAX cannot be passed.
    if (size == 0 || size > size_t(INT32_MAX)) {
        out.problem = size == 0 ? "no bytes" : "more than 2 GB of bytes";
        return out;
    }
    // Damaged compressed data is found before OpenCV's decoder runs (whose libjpeg would only
    // print a warning and hand back a partly grey image, and libpng print its error).
    if (header.format && std::strcmp(header.format, "JPEG") == 0) out.problem = jpegDataProblem(bytes, size);
    if (header.format && std::strcmp(header.format, "PNG") == 0) out.problem = pngDataProblem(bytes, size);
    if (!out.problem.empty()) return out;
    // OpenCV's decoders refuse some files by returning nothing and others by raising.
    try {
        // The Mat wraps the caller's bytes without copying them.
        out.image = cv::imdecode(cv::Mat(1, int(size), CV_8UC1, const_cast<unsigned char*>(bytes)), kDecodeFlags);
    } catch (const cv::Exception& e) {
        out.problem = "cannot be decoded (" + e.err + ")";
        return out;
    }
    // A rejected file of unknown format (null header.format) is described as not an image, one of
    // a known format as damaged.
    if (out.image.empty()) {
        out.problem = header.format ? std::string("damaged ") + header.format + ": the decoder refused it"
                                    : "not an image file OpenCV can decode";
        return out;
    }
    out.problem = imageSizeProblem(out.image.cols, out.image.rows);  // formats whose header is not read
    if (!out.problem.empty()) {
        // The decoded pixels are dropped so that a refused image is never handed back.
        out.image = cv::Mat();
        out.aboveLimit = true;
        return out;
    }
    // toU8C3 guarantees the 8-bit 3-channel type DecodedImage promises, whatever imdecode
    // returned.
    out.image = toU8C3(out.image);
    return out;
}

DecodedImage readImage(const std::string& path) {
    DecodedImage out;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        out.problem = std::string("cannot be opened (") + std::strerror(errno) + ")";
        return out;
    }
    // Reaching the end of the file sets eofbit, which is expected here; only badbit counts as a
    // read error.
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), {});
    if (file.bad()) {
        out.problem = "read error";
        return out;
    }
    if (bytes.empty()) {
        out.problem = "empty file";
        return out;
    }
    // A file on disk and a file held in memory take exactly the same decoding path.
    return decodeImageFile(bytes.data(), bytes.size());
}

DecodedImage decodeImageFile(const unsigned char* bytes, size_t size) {
    DecodedImage out = decodeImageBytes(bytes, size);
    // Orientation is read from the original bytes; for a non-JPEG it is 0 and the image comes back
    // unchanged.
    if (!out.image.empty()) out.image = applyOrientation(out.image, exifOrientation(bytes, size));
    return out;
}

std::string imageBufferProblem(const ImageBuffer& buffer) {
    if (!buffer.data) return "no image data (null pointer)";
    if (buffer.dataSize <= 0) return "dataSize " + std::to_string(buffer.dataSize) + " is not positive";
    // Encoded buffers stop here: their size limit is checked only once the header is read.
    if (buffer.isEncoded) return std::string();
    if (buffer.width <= 0 || buffer.height <= 0)
        return "raw pixels of " + std::to_string(buffer.width) + " x " + std::to_string(buffer.height) + " are no image";
    // A 64-bit product keeps 50000 x 50000 x 3 = 7,500,000,000 from wrapping; a 1000 x 1000 buffer
    // needs 3,000,000 bytes.
    const int64_t needed = int64_t(buffer.width) * buffer.height * 3;
    if (needed > buffer.dataSize)
        return "dataSize " + std::to_string(buffer.dataSize) + " is below the " + std::to_string(needed) +
               " bytes of " + std::to_string(buffer.width) + " x " + std::to_string(buffer.height) + " raw pixels";
    return imageSizeProblem(buffer.width, buffer.height);
}

cv::Mat decodeCallerImage(const ImageBuffer& buffer) {
    const std::string refused = imageBufferProblem(buffer);
    if (!refused.empty()) raiseError(cv::Error::StsBadArg, "image refused: " + refused, "decodeCallerImage", "image_input", __LINE__);
    // Raw pixels are used in place, with no copy and no check beyond imageBufferProblem's.
    if (!buffer.isEncoded) return decodeImageBuffer(buffer);
    const DecodedImage decoded = decodeImageBytes(buffer.data, size_t(buffer.dataSize));
    // Above the limit is refused outright; a damaged or unknown file is an undecodable image.
    if (decoded.aboveLimit)
        raiseError(cv::Error::StsBadArg, "image refused: " + decoded.problem, "decodeCallerImage", "image_input", __LINE__);
    // A damaged or unknown encoded image comes back as an empty Mat, not as an exception.
    return decoded.image;
}

cv::Mat decodeImageBuffer(const ImageBuffer& buffer) {
    if (!buffer.data) return cv::Mat();
    if (buffer.isEncoded) {
        if (buffer.dataSize <= 0) return cv::Mat();
        return decodeImageBytes(buffer.data, size_t(buffer.dataSize)).image;
    }
    if (buffer.width <= 0 || buffer.height <= 0) return cv::Mat();
    // Rows are taken as tightly packed 3-byte pixels with no padding between them.
    const size_t step = size_t(buffer.width) * 3;
    return cv::Mat(buffer.height, buffer.width, CV_8UC3, const_cast<unsigned char*>(buffer.data), step);
}

cv::Mat readImageFile(const std::string& path) { return readImage(path).image; }

namespace {

// The three conversion rules shared by toU8C3, toF32C1 and toU8C1.
cv::Mat convertTo(const cv::Mat& image, int depth, int channels) {
    // At most one depth conversion and then one reshape: a CV_16UC1 image becomes CV_8UC1, and the
    // reshape keeps the row count, so a 4 x 6 CV_8UC1 matrix becomes 4 x 2 CV_8UC3.
    cv::Mat current = image;
    for (;;) {
        if (current.empty()) return current;
        if (current.depth() == depth && current.channels() == channels) return current;
        if (current.depth() == depth) {
            current = current.reshape(channels, current.rows);
            continue;
        }
        cv::Mat converted;
        // Saturating conversion at scale 1: a 16-bit value of 300 becomes 255.
        current.convertTo(converted, CV_MAKETYPE(depth, current.channels()), 1.0, 0.0);
        current = converted;
    }
}

}  // namespace

cv::Mat toU8C3(const cv::Mat& image) { return convertTo(image, CV_8U, 3); }
cv::Mat toF32C1(const cv::Mat& image) { return convertTo(image, CV_32F, 1); }
cv::Mat toU8C1(const cv::Mat& image) { return convertTo(image, CV_8U, 1); }

cv::Rect clipRect(const cv::Rect& r, const cv::Mat& image) {
    const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    // 64-bit sums keep x + width from overflowing int before clipping; (-5, -5, 10, 10) on an 8 x
    // 8 image gives (0, 0, 5, 5).
    const int x1 = int(std::min<int64_t>(int64_t(r.x) + r.width, image.cols));
    const int y1 = int(std::min<int64_t>(int64_t(r.y) + r.height, image.rows));
    // A rectangle wholly outside, e.g. x = 10 on an 8-wide image, gives x1 = 8 < x0 = 10 and so
    // the zero rectangle.
    if (x1 >= x0 && y1 >= y0) return cv::Rect(x0, y0, x1 - x0, y1 - y0);
    return cv::Rect(0, 0, 0, 0);
}

// Each constructor allocates its own vector, so levels are shared only among copies of one
// ImageSource.
ImageSource::ImageSource() : m_levels(std::make_shared<std::vector<cv::Mat>>()) {}

ImageSource::ImageSource(const std::string& path)
    : m_levels(std::make_shared<std::vector<cv::Mat>>()), m_path(path) {}

// Level 0 is the given Mat header, sharing its pixels.
ImageSource::ImageSource(const cv::Mat& image) : m_levels(std::make_shared<std::vector<cv::Mat>>(1, image)) {}

const cv::Mat& ImageSource::image() const {
    // This const method fills the shared vector through the pointer, so every copy sees the loaded
    // image; no path and no image give an empty level 0. The reference points into the vector, so
    // a push_back on levels() may invalidate it; hold a Mat copy across pyramid growth.
    if (m_levels->empty()) m_levels->push_back(m_path.empty() ? cv::Mat() : readImageFile(m_path));
    return m_levels->front();
}

// Other copies keep the old pyramid; this one starts over, re-reading its path on the next image()
// call, or giving an empty image when it was built from a Mat.
void ImageSource::release() { m_levels = std::make_shared<std::vector<cv::Mat>>(); }

}  // namespace vela
