/*
 * Keeps a labelled gallery of template vectors behind a reader-writer lock and matches queries
 * against it. Face crops pass through spatialHistogram and then the shared projection in extract,
 * while float rows are used as given. train and update share _train, which checks the inputs and
 * then appends under the exclusive lock, clearing the gallery first for train. predict,
 * templateCount and gallery read under the shared lock. cropFace and cropFromBox return empty
 * until setCropSize has made the crop object.
 */
#include "recog/lbp_recog.h"

#include <algorithm>
#include <set>

#include "core/errors.h"
#include "recog/face_template.h"
#include "features/lbp.h"
#include "recog/lbp_projection.h"

namespace vela {

LBPRecog::LBPRecog() : m_grid(14, 14) {}

void LBPRecog::train(cv::InputArrayOfArrays src, cv::InputArray labels) { _train(src, labels, false); }

void LBPRecog::update(cv::InputArrayOfArrays src, cv::InputArray labels) {
    // An empty update returns before _train, which would raise on empty data.
    if (src.empty()) return;
    _train(src, labels, true);
}

void LBPRecog::_train(cv::InputArrayOfArrays src, cv::InputArray labels, bool keep) {
    const cv::_InputArray::KindFlag kind = src.kind();
    if (kind != cv::_InputArray::STD_VECTOR_MAT && kind != cv::_InputArray::STD_VECTOR_VECTOR)
        VL_RAISE(cv::Error::StsBadArg,
                 "The images are expected as InputArray::STD_VECTOR_MAT (a std::vector<Mat>) or "
                 "_InputArray::STD_VECTOR_VECTOR (a std::vector< vector<...> >).");
    if (src.total() == 0)
        VL_RAISE(cv::Error::StsUnsupportedFormat,
                 "Empty training data was given. You'll need more than one sample to learn a model.");
    if (labels.type() != CV_32SC1)
        VL_RAISE(cv::Error::StsUnsupportedFormat,
                 cv::format("Labels must be given as integer (CV_32SC1). Expected %d, but was %d.", CV_32SC1,
                            labels.type()));
    const size_t samples = src.total();
    const size_t labelCount = labels.total();
    if (samples != labelCount)
        VL_RAISE(cv::Error::StsBadArg,
                 cv::format("The number of samples (src) must equal the number of labels (labels). Was "
                            "len(samples)=%d, len(labels)=%d.",
                            int(samples), int(labelCount)));

    // Labels in row-major order whatever their shape.
    const cv::Mat labelValues = labels.getMat().clone().reshape(1, 1);
    // The lock is taken after every argument check, so a rejected call leaves the gallery
    // untouched. Extraction runs inside the lock, so if it raises partway, the entries already
    // pushed stay, and train's clear has already happened.
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    if (!keep) m_templates.clear();
    for (size_t i = 0; i < samples; ++i) {
        const cv::Mat sample = src.getMat(int(i));
        GalleryEntry entry;
        // A CV_32FC1 sample of any shape is flattened to one row and stored as it is; any other
        // sample is extracted to a template.
        entry.vector = sample.type() == CV_32FC1 ? sample.clone().reshape(1, 1) : extract(sample);
        entry.label = labelValues.at<int>(int(i));
        m_templates.push_back(entry);
    }
}

void LBPRecog::predict(cv::InputArray src, int& label, double& confidence) const {
    std::shared_lock<std::shared_mutex> reading(m_mutex);
    label = -1;
    // Starting at -1, the strict comparison keeps the first of equal maxima, and only an entry
    // scoring above -1 is chosen.
    float best = -1;
    if (!m_templates.empty()) {
        const cv::Mat given = src.getMat();
        // Here any 32-bit float input counts as a template, a wider test than extract's single-row
        // check.
        const cv::Mat query = given.depth() == CV_32F ? cv::Mat(given.clone().reshape(1, 1)) : extract(given);
        const GalleryEntry* bestEntry = nullptr;
        for (const GalleryEntry& entry : m_templates) {
            // Skipping length mismatches also meets similarity's requirement that the query be at
            // least as long as the entry.
            if (entry.vector.total() != query.total()) continue;
            const float s = similarity(entry.vector, query);
            if (s > best) {
                best = s;
                bestEntry = &entry;
            }
        }
        if (bestEntry) label = bestEntry->label;
    }
    confidence = best;
}

int LBPRecog::predict(cv::InputArray src) const {
    int label = -1;
    double confidence = -1;
    predict(src, label, confidence);
    return label;
}

int LBPRecog::removeLabels(const int* labels, int count) {
    // A null pointer or a non-positive count gives an empty set, so nothing is removed; duplicate
    // labels collapse into one.
    const std::set<int> doomed(labels, labels + (labels && count > 0 ? count : 0));
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    int removed = 0;
    size_t i = 0;
    while (i < m_templates.size()) {
        if (doomed.count(m_templates[i].label)) {
            // This removes by swapping with the last entry, and i is not advanced, so the entry
            // moved in is tested next.
            std::swap(m_templates[i], m_templates.back());
            m_templates.pop_back();
            ++removed;
        } else {
            ++i;
        }
    }
    return removed;
}

int LBPRecog::templateCount() const {
    std::shared_lock<std::shared_mutex> reading(m_mutex);
    return int(m_templates.size());
}

std::vector<GalleryEntry> LBPRecog::gallery() const {
    std::shared_lock<std::shared_mutex> reading(m_mutex);
    // The copy is made under the shared lock, so it never mixes two writers' states.
    return m_templates;
}

void LBPRecog::setCropSize(cv::Size size) {
    m_imagePrep = cv::makePtr<CImagePrep>(0, 53, size, 32, ALIGN_EYES);
}

cv::Mat LBPRecog::cropFace(const ImageSource& source) const {
    cv::Mat crop;
    if (!m_imagePrep || source.image().empty()) return crop;
    cv::Point leftEye, rightEye;
    m_imagePrep->prepare(crop, source, EYES_DETECT, leftEye, rightEye, true);
    return crop;
}

cv::Mat LBPRecog::cropFromBox(const ImageSource& source, const cv::Rect& faceBox) const {
    cv::Mat crop;
    if (!m_imagePrep || source.image().empty()) return crop;
    m_imagePrep->cropFromBox(crop, source, faceBox);
    return crop;
}

cv::Mat LBPRecog::spatialHistogram(const cv::Mat& image, cv::Size grid) const {
    if (grid == cv::Size()) grid = m_grid;
    VL_ASSERT(grid.width > 0 && grid.height > 0);
    // Each label needs a neighbour pixel on every side, so a 128 x 128 image gives 126 x 126
    // labels. A 14 x 14 grid then makes 9 x 9 cells, and 196 cells × 59 bins = 11564 values.
    const cv::Size labels(image.cols - 2, image.rows - 2);
    const cv::Size cell(labels.width / grid.width, labels.height / grid.height);
    VL_ASSERT(cell.width > 0 && cell.height > 0);
    const CLBP::LBPDescriptor descriptor(labels, cell, cell);
    cv::Mat histogram;
    descriptor.compute(image, histogram);
    return histogram;
}

cv::Mat LBPRecog::extract(const cv::Mat& src) const {
    const bool isHistogram = src.type() == CV_32FC1 && src.rows == 1;
    return projectLbpHistogram(isHistogram ? src : spatialHistogram(src, m_grid));
}

float LBPRecog::similarity(const cv::Mat& a, const cv::Mat& b) {
    VL_ASSERT(a.type() == CV_32FC1 && b.type() == CV_32FC1 && a.isContinuous() && b.isContinuous() &&
                  b.total() >= a.total());
    return templateSimilarity(a.ptr<float>(), b.ptr<float>(), int(a.total()));
}

}  // namespace vela
