/*
 * Produces serialised face templates through the library and checks the header of template bytes.
 * extractTemplate calls the extraction once and retries at most once when the library asks for a
 * larger buffer; it can also copy out the normalised face. readTemplateHeader accepts the bytes
 * only when the length matches the count in the header.
 */
#include "templates.h"

#include "cli.h"
#include "vela/vela.h"

namespace vela_tool {

namespace {

uint32_t bigEndian32(const unsigned char* p) {
    // Reads four bytes most significant first; bytes 00 00 02 09 give 521.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace

std::vector<unsigned char> extractTemplate(const Photo& photo, cv::Mat* face) {
    const ImageBuffer buffer = rawBuffer(photo.pixels);
    // A type-8 template is 521 bytes; the loop follows the size the library asks for.
    std::vector<unsigned char> bytes(1024);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int32_t size = int32_t(bytes.size());
        TemplateBuffer target{bytes.data(), &size};
        OutputImage* normalised = nullptr;
        const int32_t status = VELA_ExtractTemplateEx(&buffer, &target, &normalised);
        // A larger size from the library triggers one retry at that size. If the retry also runs
        // short, the loop ends and the error below is raised.
        if (status == VELA_BUFFER_TOO_SMALL && size > int32_t(bytes.size())) {
            bytes.resize(size_t(size));
            continue;
        }
        if (status != VELA_OK)
            throw InputError(photo.path, "no face template could be made: no face found, or the face could not be "
                                         "cut out (" + failureReason(status) + ")");
        if (face && normalised)
            *face = cv::Mat(normalised->height, normalised->width, CV_8UC3, normalised->data).clone();
        if (normalised) VELA_FreeImage(&normalised);
        // Trims the buffer to the length the library actually wrote.
        bytes.resize(size_t(size));
        return bytes;
    }
    throw InputError(photo.path, "the library kept asking for a larger template buffer");
}

bool readTemplateHeader(const std::vector<unsigned char>& bytes, int* quality) {
    if (bytes.size() < 9) return false;
    const uint32_t type = bigEndian32(bytes.data());
    const uint32_t count = bigEndian32(bytes.data() + 5);
    // The count is capped at 2^24 before it is multiplied. The length must match exactly, e.g. a
    // count of 128 requires 9 + 512 = 521 bytes.
    if (type < 1 || type > 8 || count > (1u << 24) || bytes.size() != 9 + 4 * size_t(count)) return false;
    // Byte 4 of the header holds the quality score, between the type and the count.
    if (quality) *quality = bytes[4];
    return true;
}

}  // namespace vela_tool
