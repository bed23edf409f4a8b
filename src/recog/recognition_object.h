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

}  // namespace vela
