// Face template exports: extraction, size queries and comparison of serialised templates.
#include "vela/vela.h"

#include <string>

#include "api/boundary.h"
#include "core/image_input.h"
#include "api/output_images.h"
#include "recog/face_template.h"
#include "recog/recognition_object.h"

using namespace vela;

namespace {

// The bytes a caller vouches for: its size when it gives one, else the header is trusted.
size_t availableBytes(const TemplateBuffer& buffer) {
    // A negative size counts as 0 bytes instead of being converted to a huge size_t.
    if (!buffer.size) return kUnknownTemplateBytes;
    return *buffer.size > 0 ? size_t(*buffer.size) : 0;
}

// What extractToCaller hands back: the template bytes alone, the template bytes and the face crop
// as an OutputImage, or only the serialised size.
enum class Extraction { TemplateOnly, TemplateAndFace, SizeOnly };

// Extracts with a temporary recognition object, then hands the caller what it asked for.
// Nothing is written to the caller's buffer or face pointer unless a template was made.
int32_t extractToCaller(const ImageSource& source, TemplateBuffer* buffer, OutputImage** face, Extraction what) {
    // A size pointer is needed in every mode, since even SizeOnly writes through it; a face
    // address is needed only when the face is to be handed out.
    if (!buffer || !buffer->size || (what == Extraction::TemplateAndFace && !face)) return VELA_ERROR;
    // A fresh recognition object made for this call only, not one taken from the registry.
    const RECOG_OBJ_LBP object;
    cv::Mat crop;
    FaceTemplatePtr faceTemplate;
    // Any nonzero return ends the call here, before any of the caller's memory is written.
    if (extractFaceTemplate(object, source, crop, faceTemplate) != 0) return VELA_ERROR;
    if (what == Extraction::SizeOnly) {
        int32_t size = 0;
        // Serialising to a null target leaves the needed byte count in size, which becomes the
        // whole answer.
        if (serializeFaceTemplate(*faceTemplate, nullptr, size) != 0) return VELA_ERROR;
        // The size-only answer also overwrites the caller's data pointer with null.
        buffer->data = nullptr;
        *buffer->size = size;
        return VELA_OK;
    }
    if (!buffer->data) return VELA_ERROR;
    // The capacity goes in through *buffer->size, and the serialiser may write a size back through
    // the same pointer.
    const int status = serializeFaceTemplate(*faceTemplate, buffer->data, *buffer->size);
    // VELA_BUFFER_TOO_SMALL passes through unchanged, so the caller can grow the buffer and call
    // again; any other failure becomes VELA_ERROR.
    if (status == VELA_BUFFER_TOO_SMALL) return VELA_BUFFER_TOO_SMALL;
    if (status != 0) return VELA_ERROR;
    // The crop becomes an OutputImage only once the template is in the caller's buffer, and *face
    // is set only when that copy succeeds.
    if (what == Extraction::TemplateAndFace) {
        OutputImage* image = makeOutputImage(crop);
        if (!image) return VELA_ERROR;
        *face = image;
    }
    return VELA_OK;
}

// A null image reaches extraction as an empty matrix instead of being refused here.
ImageSource decodedSource(const ImageBuffer* image) {
    return ImageSource(image ? decodeCallerImage(*image) : cv::Mat());
}

ImageSource matrixSource(const VelaMat* image) { return ImageSource(image ? *image : cv::Mat()); }

// Callers check path for null first, since a std::string cannot be built from a null pointer.
ImageSource fileSource(const char* path) { return ImageSource(std::string(path)); }

}  // namespace

extern "C" {

VELA_API int32_t VELA_ExtractTemplate(const char* path, TemplateBuffer* buffer, OutputImage** face) {
    return runExport(__func__, [&]() -> int32_t {
        if (!path) return VELA_ERROR;
        return extractToCaller(fileSource(path), buffer, face, Extraction::TemplateAndFace);
    });
}

VELA_API int32_t VELA_ExtractTemplateEx(const ImageBuffer* image, TemplateBuffer* buffer, OutputImage** face) {
    return runExport(__func__, [&]() -> int32_t {
        return extractToCaller(decodedSource(image), buffer, face, Extraction::TemplateAndFace);
    });
}

VELA_API int32_t VELA_ExtractTemplateMat(const VelaMat* image, TemplateBuffer* buffer) {
    return runExport(__func__, [&]() -> int32_t {
        return extractToCaller(matrixSource(image), buffer, nullptr, Extraction::TemplateOnly);
    });
}

VELA_API int32_t VELA_GetSerializationBuffsize(const char* path, TemplateBuffer* buffer) {
    return runExport(__func__, [&]() -> int32_t {
        if (!path) return VELA_ERROR;
        return extractToCaller(fileSource(path), buffer, nullptr, Extraction::SizeOnly);
    });
}

VELA_API int32_t VELA_GetSerializationBuffsizeEx(const ImageBuffer* image, TemplateBuffer* buffer) {
    return runExport(__func__, [&]() -> int32_t {
        return extractToCaller(decodedSource(image), buffer, nullptr, Extraction::SizeOnly);
    });
}

VELA_API int32_t VELA_GetSerializationBuffsizeMat(const VelaMat* image, TemplateBuffer* buffer) {
    return runExport(__func__, [&]() -> int32_t {
        return extractToCaller(matrixSource(image), buffer, nullptr, Extraction::SizeOnly);
    });
}

// Templates arrive by value, each size optional; both headers must agree on type and count, and
// the count must be TEMPLATE_LBP_COUNT, so templateSimilarity reads the same number of values from
// each.
VELA_API int32_t VELA_CompareFaces(TemplateBuffer a, TemplateBuffer b, float* score) {
    return runExport(__func__, [&]() -> int32_t {
        if (!score) return VELA_ERROR;
        // Both headers are checked before any value is read.
        TemplateHeader headerA, headerB;
        if (readTemplateHeader(a.data, availableBytes(a), headerA) != 0 ||
            readTemplateHeader(b.data, availableBytes(b), headerB) != 0)
            return VELA_ERROR;
        if (headerA.type != headerB.type || headerA.count != headerB.count || headerA.count != TEMPLATE_LBP_COUNT)
            return VELA_ERROR;
        FaceTemplatePtr templateA, templateB;
        // Each template is deserialised with the same byte count its header read was given.
        if (deserializeFaceTemplate(a.data, availableBytes(a), templateA) != 0 ||
            deserializeFaceTemplate(b.data, availableBytes(b), templateB) != 0)
            return VELA_ERROR;
        *score = templateSimilarity(templateA->m_values, templateB->m_values, templateA->m_count);
        return VELA_OK;
    });
}

}  // extern "C"
