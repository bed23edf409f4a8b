/*
 * Makes a face template from a source image: extractFaceTemplate checks the type and crops the
 * face, then faceTemplateFromCrop extracts the recogniser's vector into a new template with the
 * crop's quality.
 */
#include "recog/recognition_object.h"

#include <algorithm>

namespace vela {

int faceTemplateFromCrop(const RECOG_OBJ_LBP& object, const cv::Mat& crop, FaceTemplatePtr& faceTemplate) {
    if (crop.empty()) return STATUS_NO_FACE;
    const cv::Mat vector = object.m_recog.extract(crop);
    FaceTemplatePtr made = allocateFaceTemplate(object.m_type, int32_t(vector.total()));
    if (!made) return STATUS_OUT_OF_MEMORY;
    std::copy(vector.ptr<float>(), vector.ptr<float>() + vector.total(), made->m_values);
    made->m_quality = storedQuality(templateQuality(crop));
    // The output is replaced only on success, so the earlier returns leave the caller's template
    // untouched.
    faceTemplate = std::move(made);
    return 0;
}

int extractFaceTemplate(const RECOG_OBJ_LBP& object, const ImageSource& source, cv::Mat& crop,
                        FaceTemplatePtr& faceTemplate) {
    if (object.m_type < 1 || object.m_type > TEMPLATE_TYPE_LBP) return -1;
    crop = object.m_recog.cropFace(source);
    return faceTemplateFromCrop(object, crop, faceTemplate);
}

}  // namespace vela
