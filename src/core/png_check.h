// A PNG's compressed image data read through to its end without keeping the image: the IDAT
// chunks are inflated into a small buffer and the bytes counted against what the header's size,
// colour type, bit depth and interlacing need. A short, overlong or broken stream is damage that
// the decoder would only report on the error stream.
#pragma once
#include <cstddef>
#include <string>

namespace vela {

// requires: `size` readable bytes at `bytes`, a PNG whose header readImageHeader accepted (its
// chunks are whole and their checksums right).
// ensures: empty when the image data inflates to exactly the bytes the header needs, else
// "damaged PNG: " and the reason.
std::string pngDataProblem(const unsigned char* bytes, size_t size);

}  // namespace vela
