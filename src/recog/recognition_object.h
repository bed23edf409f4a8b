// Recognition objects: a recogniser behind a type code, as the template exports make them for
// one call and the watch list keeps them in the recognition-object registry.
#pragma once
#include <cstdint>
#include <memory>

#include "api/output_images.h"
#include "recog/face_template.h"
#include "recog/lbp_recog.h"

namespace vela {

struct RECOG_OBJECT : RecognitionObject {
    explicit RECOG_OBJECT(int32_t type) : m_type(type) {}
    int32_t m_type;
};

// The LBP recogniser (type 8) with its 128 x 128 normalised-crop object.
struct RECOG_OBJ_LBP : RECOG_OBJECT {
    RECOG_OBJ_LBP() : RECOG_OBJECT(TEMPLATE_TYPE_LBP) { m_recog.setCropSize(cv::Size(128, 128)); }
    LBPRecog m_recog;
};

// ensures: the registered object with that id when it is an LBP object, else null. The caller
// shares ownership, so a flush meanwhile does not free the object under it.
std::shared_ptr<RECOG_OBJ_LBP> findLbpObject(int id);

// The template of a normalised face crop: the recogniser's vector, the object's type, 128
// values and the stored quality score of the crop.
// ensures: 0 with the template; -2 for an empty crop (no face); -4 when memory runs out.
// requires: the projection built in (extract).
int faceTemplateFromCrop(const RECOG_OBJ_LBP& object, const cv::Mat& crop, FaceTemplatePtr& faceTemplate);

// The core of the extraction exports: the normalised 128 x 128 colour crop of the face the
// detectors find in the source (also left in `crop`), and its template.
// ensures: 0; -1 for an object type outside 1..8; -2 when no face is found; -4 when memory runs out.
// raises: the face verifier's error when candidates need scoring and no verifier is built in.
int extractFaceTemplate(const RECOG_OBJ_LBP& object, const ImageSource& source, cv::Mat& crop,
                        FaceTemplatePtr& faceTemplate);

}  // namespace vela
