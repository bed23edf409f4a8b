// What an encoded image file declares before any pixel is decoded: its format and size read
// from the header, whether it is whole (a JPEG reaching its end-of-image marker, a PNG reaching
// its IEND chunk with every chunk checksum right), and whether its size is within the pixel
// limit. Plain byte reading: no decoder runs, nothing is allocated in proportion to the
// declared size, and no byte outside the given range is read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vela {

// The largest image accepted, in pixels (100 megapixels) and along either side. An image
// within both limits decodes into at most 300 MB of 8-bit colour pixels.
constexpr int64_t kMaxImagePixels = 100000000;
constexpr int64_t kMaxImageSide = 20000;

struct ImageHeader {
    const char* format = nullptr;  // "JPEG", "PNG", "BMP", "TIFF", "WebP", "PNM", "PFM", "Sun raster",
                                   // "Radiance HDR", "JPEG 2000"; null when not recognised
    int64_t width = 0;             // declared size; 0 when the header does not give it
    int64_t height = 0;
    std::string problem;           // empty when the file may be decoded, else why it must not be
    bool aboveLimit = false;       // the problem is a declared size above the limits
};

// requires: `size` readable bytes at `bytes` (null allowed with size 0).
// ensures: the format and declared size of a recognised format; `problem` names why the file
// must not be decoded: a header too short or damaged, a declared size of no pixels or above the
// limits, a JPEG or PNG cut short or with a broken chunk checksum. An unrecognised format has a
// null format and no problem (the decoder decides, and its result is checked against the limits).
ImageHeader readImageHeader(const unsigned char* bytes, size_t size);

// ensures: empty when width x height is within kMaxImagePixels and kMaxImageSide (and both are
// positive), else the reason, e.g. "image too large: 30000 x 30000 pixels (the limit is 100
// megapixels and 20000 pixels a side)".
std::string imageSizeProblem(int64_t width, int64_t height);

}  // namespace vela
