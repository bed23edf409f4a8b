/*
 * Projects an LBP histogram through a fully connected layer built from the embedded weight and
 * bias bytes, then through the normalisation layer. The layers live in a function-local static, so
 * the first projectLbpHistogram call pays for parsing and copying, and every later call only reads
 * them.
 */
#include "recog/lbp_projection.h"

#include <cstring>

#include "core/errors.h"
#include "models/embedded.h"
#include "models/nn_main.h"

namespace vela {

namespace {

const char* const kProjectionName = "lbp_projection";

struct ProjectionLayers {
    CFullyConnectedLayerP projection;
    CNormLayerP normalisation;
};

// Made once from the embedded bytes; only read afterwards.
const ProjectionLayers& projectionLayers() {
    // The lambda runs once, under the language's rule for local statics; if it raises, the next
    // call runs it again.
    static const ProjectionLayers layers = [] {
        if (!hasEmbeddedModel(kProjectionName))
            VL_RAISE(cv::Error::StsObjectNotFound,
                     "the LBP projection (models/lbp_projection.bin) is not built into this library");
        const EmbeddedModel& projection = embeddedModel(kProjectionName);
        // A size mismatch stops the build before any byte is read, so the copies below stay within
        // the embedded data.
        VL_ASSERT(projection.size == kProjectionFileBytes);
        ProjectionLayers made;
        // Weight rows 32-byte aligned for the vector dot product.
        cv::Mat weights = NN_Utils::paddedMatrix(kProjectionOutputs, kProjectionInputs);
        const unsigned char* bytes = projection.data;
        // Rows are copied one by one because the padded rows are longer than the file's packed
        // 11564 floats; after the loop, bytes points at the bias.
        for (int row = 0; row < kProjectionOutputs; ++row, bytes += sizeof(float) * kProjectionInputs)
            std::memcpy(weights.ptr<float>(row), bytes, sizeof(float) * kProjectionInputs);
        cv::Mat bias(1, kProjectionOutputs, CV_32F);
        std::memcpy(bias.ptr<float>(), bytes, sizeof(float) * kProjectionOutputs);
        made.projection = CFullyConnectedLayerP(weights, bias);
        return made;
    }();
    return layers;
}

}  // namespace

bool lbpProjectionAvailable() { return hasEmbeddedModel(kProjectionName); }

cv::Mat projectLbpHistogram(const cv::Mat& histogram) {
    VL_ASSERT(histogram.type() == CV_32FC1 && histogram.total() == size_t(kProjectionInputs));
    const ProjectionLayers& layers = projectionLayers();
    cv::Mat projected, normalised;
    layers.projection.predict(histogram.reshape(1, 1), projected);
    layers.normalisation.predict(projected, normalised);
    return normalised;
}

}  // namespace vela
