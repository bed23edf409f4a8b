/*
 * Allocates, serialises and parses face templates, and scores crop quality and template
 * similarity. A template is one malloc'd block: the record is placement-constructed at its start
 * and its floats sit at the next 16-byte boundary, and FaceTemplateDeleter releases the block.
 * serializeFaceTemplate and deserializeFaceTemplate write and read the 9-byte big-endian header
 * and the values, with readTemplateHeader checking the header alone. templateQuality reduces a
 * crop to three statistics for qualityFromStatistics, and storedQuality turns the result into the
 * header's byte.
 */
#include "recog/face_template.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <opencv2/imgproc.hpp>

#include "core/errors.h"

namespace vela {

namespace {

constexpr size_t kValueAlignment = 16;

void putBigEndian32(unsigned char* out, uint32_t value) {
    out[0] = uchar(value >> 24);
    out[1] = uchar(value >> 16);
    out[2] = uchar(value >> 8);
    out[3] = uchar(value);
}

uint32_t getBigEndian32(const unsigned char* in) {
    return (uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 8) | uint32_t(in[3]);
}

bool validType(int32_t type) { return type >= 1 && type <= TEMPLATE_TYPE_LBP; }

}  // namespace

void FaceTemplateDeleter::operator()(FaceTemplate* faceTemplate) const {
    if (!faceTemplate) return;
    // The record was placement-new'd into malloc'd memory, so it is destroyed explicitly and
    // released with free, not delete.
    faceTemplate->~FaceTemplate();
    std::free(faceTemplate);
}

FaceTemplatePtr allocateFaceTemplate(int32_t type, int32_t count) {
    if (count < 0) return nullptr;
    // The extra 16 bytes leave room to round the value pointer up to the next 16-byte boundary.
    const size_t bytes = sizeof(FaceTemplate) + kValueAlignment + size_t(count) * sizeof(float);
    void* memory = std::malloc(bytes);
    if (!memory) return nullptr;
    auto* faceTemplate = new (memory) FaceTemplate;
    faceTemplate->m_type = type;
    faceTemplate->m_count = count;
    const uintptr_t afterRecord = reinterpret_cast<uintptr_t>(faceTemplate + 1);
    // This rounds up to a multiple of 16: an address ending in 0x28 becomes one ending in 0x30,
    // and an aligned address stays put.
    const uintptr_t aligned = (afterRecord + kValueAlignment - 1) & ~uintptr_t(kValueAlignment - 1);
    faceTemplate->m_values = reinterpret_cast<float*>(aligned);
    std::memset(faceTemplate->m_values, 0, size_t(count) * sizeof(float));
    return FaceTemplatePtr(faceTemplate);
}

int64_t serializedTemplateSize(int32_t count) { return TEMPLATE_HEADER_BYTES + 4 * int64_t(count); }

int serializeFaceTemplate(const FaceTemplate& faceTemplate, unsigned char* buffer, int32_t& size) {
    if (!validType(faceTemplate.m_type) || faceTemplate.m_count < 0) return -1;
    const int64_t tsize = serializedTemplateSize(faceTemplate.m_count);
    // A count whose size would not fit the int32 size field is refused before any size is
    // reported.
    if (tsize > INT32_MAX) return -1;
    // A null buffer only reports the needed size, so a buffer can be sized before the real call.
    if (!buffer) {
        size = int32_t(tsize);
        return 0;
    }
    if (size < tsize) {
        size = int32_t(tsize);
        return -3;
    }
    int64_t off = 0;
    putBigEndian32(buffer + off, uint32_t(faceTemplate.m_type));
    off += 4;
    buffer[off++] = faceTemplate.m_quality;
    putBigEndian32(buffer + off, uint32_t(faceTemplate.m_count));
    off += 4;
    for (int32_t i = 0; i < faceTemplate.m_count; ++i) {
        uint32_t bits;
        // The float's bits are copied into an integer, so they can be written big-endian without a
        // pointer cast.
        std::memcpy(&bits, &faceTemplate.m_values[i], 4);
        putBigEndian32(buffer + off, bits);
        off += 4;
    }
    VL_ASSERT(tsize == off);
    size = int32_t(tsize);
    return 0;
}

int readTemplateHeader(const unsigned char* bytes, size_t available, TemplateHeader& header) {
    if (!bytes || available < size_t(TEMPLATE_HEADER_BYTES)) return -1;
    const int32_t type = int32_t(getBigEndian32(bytes));
    if (!validType(type)) return -1;
    // The count follows the 4-byte type and the one-byte quality, at offset 5.
    const int32_t count = int32_t(getBigEndian32(bytes + 5));
    if (count < 0) return -1;
    if (type == TEMPLATE_TYPE_LBP && count != TEMPLATE_LBP_COUNT) return -1;
    header.type = type;
    header.quality = bytes[4];
    header.count = count;
    return 0;
}

int deserializeFaceTemplate(const unsigned char* bytes, size_t available, FaceTemplatePtr& faceTemplate) {
    TemplateHeader header;
    if (readTemplateHeader(bytes, available, header) != 0) return -1;
    const uint64_t needed = uint64_t(serializedTemplateSize(header.count));
    // When the length is known, a count claiming more values than the bytes hold is refused before
    // any allocation.
    if (available != kUnknownTemplateBytes && needed > available) return -1;
    FaceTemplatePtr result = allocateFaceTemplate(header.type, header.count);
    if (!result) return STATUS_OUT_OF_MEMORY;
    result->m_quality = header.quality;
    const unsigned char* in = bytes + TEMPLATE_HEADER_BYTES;
    for (int32_t i = 0; i < header.count; ++i, in += 4) {
        const uint32_t bits = getBigEndian32(in);
        std::memcpy(&result->m_values[i], &bits, 4);
        // A NaN or infinite value would make every similarity with the template NaN.
        if (!std::isfinite(result->m_values[i])) return -1;
    }
    faceTemplate = std::move(result);
    return 0;
}

float qualityFromStatistics(float mean, float deviation, float blurredDeviation) {
    // The deviations are floored at 1, so the logarithms stay finite and non-negative on flat
    // bands.
    const float s1 = std::max(deviation, 1.0f);
    const float s2 = std::max(blurredDeviation, 1.0f);
    return (675.91754f * std::log(s2) + ((29.888958f * s1 + 0.105268f * mean) - 708.6697f * std::log(s1) -
                                          30.102571f * s2)) *
               2.5f +
           320.0f;
}

float templateQuality(const cv::Mat& crop) {
    cv::Mat grey;
    if (crop.channels() == 3)
        cv::cvtColor(crop, grey, cv::COLOR_BGR2GRAY);
    else
        grey = crop.clone();
    // For a 128 x 128 crop, the band is rows 12 to 63 and columns 12 to 114, each range
    // end-exclusive in the call.
    const cv::Mat band = grey(cv::Range(grey.rows / 10, grey.rows / 2), cv::Range(grey.cols / 10, grey.cols * 9 / 10));
    cv::Scalar mean, deviation;
    cv::meanStdDev(band, mean, deviation);
    // The blur reads the crop around the band, as a view does.
    cv::Mat blurred;
    cv::GaussianBlur(band, blurred, cv::Size(3, 3), 0.8, 0.8);
    cv::Scalar blurredMean, blurredDeviation;
    cv::meanStdDev(blurred, blurredMean, blurredDeviation);
    return qualityFromStatistics(float(mean[0]), float(deviation[0]), float(blurredDeviation[0]));
}

uint8_t storedQuality(float quality) {
    // The integer part is kept, so 57.9 is stored as 57.
    if (!(quality > 0)) return 0;  // NaN too
    if (quality >= 100) return 100;
    return uint8_t(quality);
}

float templateSimilarity(const float* a, const float* b, int n) {
    float dot = 0;
    for (int i = 0; i < n; ++i) dot += a[i] * b[i];
    // Clamping the dot product at 1 keeps the square root's argument non-negative when rounding
    // pushes unit vectors just past 1; a dot of 0 gives 1 - sqrt(0.5) ≈ 0.293.
    return 1.0f - std::sqrt((1.0f - std::min(dot, 1.0f)) * 0.5f);
}

}  // namespace vela
