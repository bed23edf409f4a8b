// Recognition objects and watch lists: galleries of labelled templates kept in the library
// until a flush, searched for the faces of a picture.
#include <cstdio>
#include <memory>
#include <vector>

#include "vela/vela.h"

#include "api/boundary.h"
#include "api/output_images.h"
#include "detect/face_location.h"
#include "recog/recognition_object.h"
#include "recog/watch_list.h"

using namespace vela;

namespace {

// An array for the caller, allocated with new[] as the release functions expect.
template <class T>
std::unique_ptr<T[]> arrayOf(const std::vector<T>& values) {
    std::unique_ptr<T[]> array(new T[values.size()]);
    std::copy(values.begin(), values.end(), array.get());
    return array;
}

// The best label and score per rectangle, as arrays for the caller.
struct SearchResults {
    std::unique_ptr<int32_t[]> labels;
    std::unique_ptr<float[]> scores;
};

SearchResults searchRectangles(const RECOG_OBJ_LBP& object, const cv::Mat& image, const std::vector<cv::Rect>& boxes) {
    object.m_recog.templateCount();  // returns once no writer holds the gallery
    std::vector<int32_t> labels;
    std::vector<float> scores;
    predictRectangles(object.m_recog, image, boxes, labels, scores);
    return SearchResults{arrayOf(labels), arrayOf(scores)};
}

}  // namespace

extern "C" {

VELA_API int32_t VELA_CreateRecognitionObject(int32_t* id) {
    return runExport(__func__, [&]() -> int32_t {
        if (!id) return VELA_ERROR;
        *id = registerRecognitionObject(std::make_shared<RECOG_OBJ_LBP>());
        return VELA_OK;
    });
}

VELA_API int32_t VELA_SvAddTemplates(int32_t id, const unsigned char* data, const int32_t* sizes,
                                     const int32_t* labels, int32_t count) {
    return runExport(__func__, [&]() -> int32_t {
        // Every template is read and checked before any is added.
        std::vector<FaceTemplatePtr> templates;
        if (readTemplates(data, sizes, count, templates) != 0) return VELA_ERROR;
        if (count > 0 && !labels) return VELA_ERROR;
        const std::shared_ptr<RECOG_OBJ_LBP> object = findLbpObject(id);
        if (!object) return VELA_ERROR;
        addToGallery(object->m_recog, templates, labels);
        object->m_recog.templateCount();  // returns once no writer holds the gallery
        return VELA_OK;
    });
}

VELA_API int32_t VELA_SvRemoveTemplates(int32_t id, const int32_t* labels, int32_t count, int32_t* removed) {
    return runExport(__func__, [&]() -> int32_t {
        if (count < 0 || (count > 0 && !labels) || !removed) return VELA_ERROR;
        for (int32_t i = 0; i < count; ++i) std::fprintf(stderr, "%d  ", labels[i]);
        std::fprintf(stderr, "\n");
        const std::shared_ptr<RECOG_OBJ_LBP> object = findLbpObject(id);
        if (!object) return VELA_ERROR;
        object->m_recog.templateCount();
        *removed = object->m_recog.removeLabels(labels, count);
        return VELA_OK;
    });
}

VELA_API int32_t VELA_SvPredict(int32_t id, const VelaMat* image, const int32_t* rectangles, int32_t count,
                                int32_t** labels, float** scores) {
    return runExport(__func__, [&]() -> int32_t {
        if (!image || count < 0 || (count > 0 && !rectangles) || !labels || !scores) return VELA_ERROR;
        // An inverted rectangle (right left of left, bottom above top) is refused, not turned
        // into another rectangle.
        for (int32_t i = 0; i < count; ++i) {
            const int32_t* quad = rectangles + 4 * size_t(i);
            if (quad[2] < quad[0] || quad[3] < quad[1]) return VELA_ERROR;
        }
        std::vector<cv::Rect> boxes;
        for (int32_t i = 0; i < count; ++i) boxes.push_back(rectangleFromQuad(rectangles + 4 * size_t(i), image->size()));
        const std::shared_ptr<RECOG_OBJ_LBP> object = findLbpObject(id);
        if (!object) return VELA_ERROR;
        SearchResults results = searchRectangles(*object, *image, boxes);
        *labels = results.labels.release();
        *scores = results.scores.release();
        return VELA_OK;
    });
}

VELA_API int32_t VELA_SvDetect(int32_t id, const VelaMat* image, int32_t** rectangles, int32_t* count,
                               int32_t** labels, float** scores) {
    return runExport(__func__, [&]() -> int32_t {
        if (!image || !rectangles || !count || !labels || !scores) return VELA_ERROR;
        // The object first: nothing is handed out for an unknown id.
        const std::shared_ptr<RECOG_OBJ_LBP> object = findLbpObject(id);
        if (!object) return VELA_ERROR;
        std::vector<cv::Rect> faces;
        locateAllFaces(*image, faces);
        std::vector<int32_t> quads;
        for (const cv::Rect& face : faces) quads.insert(quads.end(), {face.x, face.y, face.x + face.width, face.y + face.height});
        SearchResults results = searchRectangles(*object, *image, faces);
        *rectangles = faces.empty() ? nullptr : arrayOf(quads).release();
        *count = int32_t(faces.size());
        *labels = results.labels.release();
        *scores = results.scores.release();
        return VELA_OK;
    });
}

}  // extern "C"
