// Face template exports: comparison of two serialised templates.
#include "api/boundary.h"
#include "recog/face_template.h"

using namespace vela;

namespace {

// The bytes a caller vouches for: its size when it gives one, else the header is trusted.
size_t availableBytes(const TemplateBuffer& buffer) {
    if (!buffer.size) return kUnknownTemplateBytes;
    return *buffer.size > 0 ? size_t(*buffer.size) : 0;
}

}  // namespace

extern "C" {

VELA_API int32_t VELA_CompareFaces(TemplateBuffer a, TemplateBuffer b, float* score) {
    return runExport(Frame::CheckDetector, [&]() -> int32_t {
        if (!score) return VELA_ERROR;
        // Both headers are checked before any value is read.
        TemplateHeader headerA, headerB;
        if (readTemplateHeader(a.data, availableBytes(a), headerA) != 0 ||
            readTemplateHeader(b.data, availableBytes(b), headerB) != 0)
            return VELA_ERROR;
        if (headerA.type != headerB.type || headerA.count != headerB.count || headerA.count != TEMPLATE_LBP_COUNT)
            return VELA_ERROR;
        FaceTemplatePtr templateA, templateB;
        if (deserializeFaceTemplate(a.data, availableBytes(a), templateA) != 0 ||
            deserializeFaceTemplate(b.data, availableBytes(b), templateB) != 0)
            return VELA_ERROR;
        *score = templateSimilarity(templateA->m_values, templateB->m_values, templateA->m_count);
        return VELA_OK;
    });
}

}  // extern "C"
