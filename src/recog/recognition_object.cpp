#include "recog/recognition_object.h"

#include <algorithm>

namespace vela {

std::shared_ptr<RECOG_OBJ_LBP> findLbpObject(int id) {
    const auto object = std::dynamic_pointer_cast<RECOG_OBJECT>(findRecognitionObject(id));
    if (!object || object->m_type != TEMPLATE_TYPE_LBP) return nullptr;
    return std::dynamic_pointer_cast<RECOG_OBJ_LBP>(object);
}

int faceTemplateFromCrop(const RECOG_OBJ_LBP& object, const cv::Mat& crop, FaceTemplatePtr& faceTemplate) {
    if (crop.empty()) return -2;
    const cv::Mat vector = object.m_recog.extract(crop);
    FaceTemplatePtr made = allocateFaceTemplate(object.m_type, int32_t(vector.total()));
    if (!made) return -4;
    std::copy(vector.ptr<float>(), vector.ptr<float>() + vector.total(), made->m_values);
    made->m_quality = storedQuality(templateQuality(crop));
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
