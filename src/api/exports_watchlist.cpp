// Recognition objects and watch lists: galleries of labelled templates kept in the library
// until a flush, searched for the faces of a picture.
#include <cstdio>
#include <memory>
#include <vector>

#include "api/boundary.h"
#include "api/output_images.h"
#include "recog/recognition_object.h"
#include "recog/watch_list.h"

using namespace vela;

namespace {

// Hands the two result arrays to the caller (allocated with new[], released by
// VELA_SvDestroyVectors), or leaves both pointers untouched when memory runs out.
int32_t handOutResults(const std::vector<int32_t>& labels, const std::vector<float>& scores, int32_t** labelsOut,
                       float** scoresOut) {
    std::unique_ptr<int32_t[]> labelArray(new int32_t[labels.size()]);
    std::unique_ptr<float[]> scoreArray(new float[scores.size()]);
    std::copy(labels.begin(), labels.end(), labelArray.get());
    std::copy(scores.begin(), scores.end(), scoreArray.get());
    *labelsOut = labelArray.release();
    *scoresOut = scoreArray.release();
    return VELA_OK;
}

}  // namespace

extern "C" {

VELA_API int32_t VELA_CreateRecognitionObject(int32_t* id) {
    return runExport(Frame::CheckDetector, [&]() -> int32_t {
        if (!id) return VELA_ERROR;
        *id = registerRecognitionObject(std::make_shared<RECOG_OBJ_LBP>());
        return VELA_OK;
    });
}

VELA_API int32_t VELA_SvAddTemplates(int32_t id, const unsigned char* data, const int32_t* sizes,
                                     const int32_t* labels, int32_t count) {
    return runExport(Frame::CheckDetector, [&]() -> int32_t {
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
    return runExport(Frame::CheckDetector, [&]() -> int32_t {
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
    return runExport(Frame::CheckDetector, [&]() -> int32_t {
        if (!image || count < 0 || (count > 0 && !rectangles) || !labels || !scores) return VELA_ERROR;
        std::vector<cv::Rect> boxes;
        for (int32_t i = 0; i < count; ++i) boxes.push_back(rectangleFromQuad(rectangles + 4 * size_t(i), image->size()));
        const std::shared_ptr<RECOG_OBJ_LBP> object = findLbpObject(id);
        if (!object) return VELA_ERROR;
        object->m_recog.templateCount();
        std::vector<int32_t> bestLabels;
        std::vector<float> bestScores;
        predictRectangles(object->m_recog, *image, boxes, bestLabels, bestScores);
        return handOutResults(bestLabels, bestScores, labels, scores);
    });
}

}  // extern "C"
