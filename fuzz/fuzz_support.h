// Helpers shared by the fuzz targets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <opencv2/core.hpp>

namespace vela_fuzz {

// Images larger than this are decoded but not analysed: the exports' run time grows with the
// pixel count and a slow input only starves the search.
constexpr int kMaxAnalysedPixels = 512 * 512;

inline bool smallEnoughToAnalyse(const cv::Mat& image) {
    return !image.empty() && int64_t(image.cols) * image.rows <= kMaxAnalysedPixels;
}

// Stops the run with a crash report: the library broke a promise it makes to callers.
#define VELA_FUZZ_CHECK(cond) \
    do { \
        if (!(cond)) { \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort(); \
        } \
    } while (0)

// True for the statuses an export may answer.
inline bool isDocumentedStatus(int32_t status) {
    return status == 0 || status == -1 || status == -3 || status == -33 || status == -48;
}

// Reads little values off the front of the input, for parameters that are not the payload.
struct ParameterReader {
    const uint8_t* data;
    size_t size;

    uint8_t byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
};

}  // namespace vela_fuzz
