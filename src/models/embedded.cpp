/*
 * Looks embedded entries up by name with a linear scan of the generated table; embeddedModel
 * raises an OpenCV error when the name is absent, hasEmbeddedModel only reports it.
 */
#include "models/embedded.h"

#include <cstring>

#include "core/errors.h"

namespace vela {

static const EmbeddedModel* findModel(const std::string& name) {
    size_t count = 0;
    const EmbeddedModel* models = embeddedModels(&count);
    for (size_t i = 0; i < count; ++i)
        if (name == models[i].name) return &models[i];
    return nullptr;
}

bool hasEmbeddedModel(const std::string& name) { return findModel(name) != nullptr; }

const EmbeddedModel& embeddedModel(const std::string& name) {
    const EmbeddedModel* model = findModel(name);
    if (!model) cv::error(cv::Error::StsObjectNotFound, "model text " + name, "embeddedModel", "modelStore", __LINE__);
    return *model;
}

}  // namespace vela
