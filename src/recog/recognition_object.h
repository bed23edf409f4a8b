// Recognition objects: a recogniser behind a type code, as the template exports make them for
// one call and the watch list keeps them in the recognition-object registry.
#pragma once
#include <cstdint>
#include <memory>

#include "core/errors.h"
#include "recog/face_template.h"
#include "recog/lbp_recog.h"

namespace vela {

// What the recognition-object registry holds (the api layer keeps the registry).
class RecognitionObject {
public:
    virtual ~RecognitionObject() = default;
};

struct RECOG_OBJECT : RecognitionObject {
    explicit RECOG_OBJECT(int32_t type) : m_type(type) {}
    int32_t m_type;
};

// The LBP recogniser (type 8) with its 128 x 128 normalised-crop object.
struct RECOG_OBJ_LBP : RECOG_OBJECT {
    RECOG_OBJ_LBP() : RECOG_OBJECT(TEMPLATE_TYPE_LBP) { m_recog.setCropSize(cv::Size(128, 128)); }
    LBPRecog m_recog;
};

// The template of a normalised face crop: the recogniser's vector, the object's type, 128
// values and the stored quality score of the crop.
// ensures: 0 with the template; STATUS_NO_FACE (-2) for an empty crop; STATUS_OUT_OF_MEMORY (-4)
// when memory runs out.
// requires: the projection built in (extract).
int faceTemplateFromCrop(const RECOG_OBJ_LBP& object, const cv::Mat& crop, FaceTemplatePtr& faceTemplate);

// The core of the extraction exports: the normalised 128 x 128 colour crop of the face the
// detectors find in the source (also left in `crop`), and its template.
// ensures: 0; -1 for an object type outside 1..8; STATUS_NO_FACE when no face is found;
// STATUS_OUT_OF_MEMORY when memory runs out.
// raises: the face verifier's error when candidates need scoring and no verifier is built in.
int extractFaceTemplate(const RECOG_OBJ_LBP& object, const ImageSource& source, cv::Mat& crop,
                        FaceTemplatePtr& faceTemplate);

}  // namespace vela
