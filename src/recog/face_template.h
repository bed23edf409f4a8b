// Face templates: a recogniser's vector with its type code and an image-quality score, and the
// byte form hosts store (9-byte big-endian header, then the values as big-endian IEEE floats):
//
//   offset 0  int32   type        1..8; 8 is the LBP recogniser
//   offset 4  uint8   quality     0..100
//   offset 5  int32   count       number of values (128 for type 8)
//   offset 9  float32 x count     the values
//
// 521 bytes for a type-8 template; no padding, magic number or checksum.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include <opencv2/core.hpp>

namespace vela {

enum : int32_t {
    TEMPLATE_TYPE_LBP = 8,       // the only recogniser of this library
    TEMPLATE_LBP_COUNT = 128,    // values of an LBP template
    TEMPLATE_HEADER_BYTES = 9,
};

// One allocation holds the record and, at the next 16-byte boundary inside it, the values.
struct FaceTemplate {
    int32_t m_type = 0;
    uint8_t m_quality = 0;
    int32_t m_count = 0;
    float* m_values = nullptr;
};

struct FaceTemplateDeleter {
    void operator()(FaceTemplate* faceTemplate) const;
};
using FaceTemplatePtr = std::unique_ptr<FaceTemplate, FaceTemplateDeleter>;

// requires: count >= 0. ensures: a template with `count` zero values, or null when memory runs out.
FaceTemplatePtr allocateFaceTemplate(int32_t type, int32_t count);

// Serialised size 9 + 4 * count, in 64 bits.
int64_t serializedTemplateSize(int32_t count);

// size: the buffer's capacity on input, the template's size on output.
// ensures: null buffer -> size = the needed size, 0. Capacity below the needed size -> size =
// the needed size, -3, nothing written. Otherwise the bytes are written, size set, 0.
// A type above 8 (or below 1, or a negative count) -> -1.
// raises: "tsize == off" when the bytes written differ from the computed size.
int serializeFaceTemplate(const FaceTemplate& faceTemplate, unsigned char* buffer, int32_t& size);

// The header of a serialised template.
struct TemplateHeader {
    int32_t type = 0;
    uint8_t quality = 0;
    int32_t count = 0;
};

// Byte count meaning "the caller did not say how many bytes there are": the header's count is
// then trusted for the values.
constexpr size_t kUnknownTemplateBytes = SIZE_MAX;

// requires: `available` readable bytes at `bytes` (or kUnknownTemplateBytes).
// ensures: 0 with the header, or -1 when fewer than 9 bytes are there, the type lies outside
// 1..8, the count is negative, or a type-8 template does not hold 128 values.
int readTemplateHeader(const unsigned char* bytes, size_t available, TemplateHeader& header);

// requires: as readTemplateHeader.
// ensures: 0 with the template; -1 for a header readTemplateHeader refuses, values that do not
// fit in `available` bytes (nothing past them is read) or a value that is NaN or infinite;
// STATUS_OUT_OF_MEMORY (-4) when memory runs out.
int deserializeFaceTemplate(const unsigned char* bytes, size_t available, FaceTemplatePtr& faceTemplate);

// The image-quality score of a face crop (8-bit grey or BGR), from the band between a tenth and
// half of its height: q = (675.91754 ln s2 + ((29.888958 s1 + 0.105268 m) - 708.6697 ln s1
// - 30.102571 s2)) * 2.5 + 320, with m and s1 the band's mean and standard deviation and s2 the
// standard deviation after a 3 x 3 Gaussian blur (sigma 0.8); s1, s2 floored at 1.
float templateQuality(const cv::Mat& crop);
// The formula alone, in single precision in the order written above.
float qualityFromStatistics(float mean, float deviation, float blurredDeviation);
// The stored score: the integer part of q, limited to 0..100.
uint8_t storedQuality(float quality);

// The similarity of two template vectors of n values: 1 - sqrt((1 - min(a . b, 1)) / 2), which
// for unit vectors is 1 - |a - b| / 2: 1 identical, 1 - sqrt(1/2) = 0.293 orthogonal, 0 opposite.
float templateSimilarity(const float* a, const float* b, int n);

}  // namespace vela
