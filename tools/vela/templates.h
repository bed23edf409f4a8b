// Face templates as files: extraction through the library, and the header fields of the
// serialised form (9-byte big-endian header, then the values).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "photo.h"

namespace vela_tool {

// The serialised template of the face in the photo and the normalised face the library cut
// (empty if none was handed out). Raises InputError naming the photo when no template can be
// made (no face found, or the image cannot be used).
std::vector<unsigned char> extractTemplate(const Photo& photo, cv::Mat* face = nullptr);

// requires: nothing. ensures: true when the bytes hold exactly one serialised template as the
// header describes it (9 + 4 * count bytes, type 1..8); quality receives the header's score.
bool readTemplateHeader(const std::vector<unsigned char>& bytes, int* quality = nullptr);

}  // namespace vela_tool
