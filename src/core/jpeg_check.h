// A JPEG's compressed data read through to its end without building the full image: libjpeg
// decodes every scan at an eighth of the size, and any warning it raises (corrupt data, a
// premature end of the data, bad Huffman codes) counts as damage. libjpeg's messages are
// captured here, never written to the error stream.
#pragma once
#include <cstddef>
#include <string>

namespace vela {

// requires: `size` readable bytes at `bytes`, a JPEG whose header readImageHeader accepted.
// ensures: empty when libjpeg reads the whole image without a warning or an error, else
// "damaged JPEG: " and libjpeg's first message.
std::string jpegDataProblem(const unsigned char* bytes, size_t size);

}  // namespace vela
