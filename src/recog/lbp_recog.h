// The face recogniser: turns a normalised face into a 128-value template vector (uniform-LBP
// cell histograms, projected and normalised) and keeps a labelled gallery of such vectors,
// answering which stored face is most similar and how similar.
//
// A plain class with the operations of OpenCV's face recogniser (train, update, predict): the
// contrib interface's predict reports a distance through a collector that keeps the smallest,
// while this recogniser reports the highest similarity.
#pragma once
#include <shared_mutex>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>

#include "core/image_input.h"
#include "crop/image_prep.h"

namespace vela {

struct GalleryEntry {
    cv::Mat vector;  // 1 x n float32 (n = 128 for templates made here)
    int label = 0;
};

class LBPRecog {
public:
    LBPRecog();

    // Replaces the gallery with the samples: template vectors (CV_32FC1, stored as they are) or
    // face crops (their vectors are extracted).
    // raises (LBPRecog::_train): -5 when src is not a vector of matrices or of vectors; -210 for
    // empty data; -210 when labels are not CV_32SC1; -5 when the counts differ.
    // threads: takes the gallery lock exclusively, once running predictions have finished.
    void train(cv::InputArrayOfArrays src, cv::InputArray labels);
    // Appends the samples after the existing entries; empty src does nothing. Raises as train.
    void update(cv::InputArrayOfArrays src, cv::InputArray labels);

    // The label of the most similar gallery entry (the first of equal maxima) and that
    // similarity; -1 and -1 for an empty gallery. src: a float template vector, or a face crop.
    // Entries whose length differs from the query's are never chosen.
    // threads: any number may run at once; a writer waits for them.
    void predict(cv::InputArray src, int& label, double& confidence) const;
    int predict(cv::InputArray src) const;

    // Removes every entry whose label is in labels[0 .. count); the survivors may change order.
    // ensures: the number removed.
    int removeLabels(const int* labels, int count);
    // The gallery size (read while no writer runs).
    int templateCount() const;

    // Makes the normalised-crop object for crops of that size (eye spacing 53, eye row 32).
    void setCropSize(cv::Size size);
    // The normalised colour crop with the eyes found automatically; empty without a crop object,
    // for an empty image, or when no face is found.
    cv::Mat cropFace(const ImageSource& source) const;
    // The normalised grey crop of the face inside faceBox; empty as above.
    cv::Mat cropFromBox(const ImageSource& source, const cv::Rect& faceBox) const;

    // The spatial LBP histogram of an image: its label image ((cols - 2) x (rows - 2)) cut into
    // grid cells of (width / grid.width) x (height / grid.height) labels (grid (0, 0): m_grid),
    // one normalised 59-bin histogram per cell, as a 1 x n CV_32F row (11564 for a 128 x 128
    // crop). requires: at least one label per cell ("cell.width > 0 && cell.height > 0").
    cv::Mat spatialHistogram(const cv::Mat& image, cv::Size grid = cv::Size()) const;

    // requires: a 128 x 128 crop or an 11564-float histogram; the projection built into the
    // library (models/lbp_projection.bin, else the error "the LBP projection ... is not built
    // into this library").
    // ensures: the 1 x 128 unit (or all-zero) template vector of src: a CV_32FC1 single row is
    // taken as the LBP histogram, anything else as a face crop.
    cv::Mat extract(const cv::Mat& src) const;

    // 1 - sqrt((1 - min(a . b, 1)) / 2) over the length of a.
    // requires: b at least as long as a.
    static float similarity(const cv::Mat& a, const cv::Mat& b);

    cv::Size grid() const { return m_grid; }
    // A copy of the gallery, in its current order.
    std::vector<GalleryEntry> gallery() const;

private:
    void _train(cv::InputArrayOfArrays src, cv::InputArray labels, bool keep);

    cv::Size m_grid;                      // cells across and down of the spatial histogram
    std::vector<GalleryEntry> m_templates;
    cv::Ptr<CImagePrep> m_imagePrep;      // null until setCropSize
    // Guards m_templates: shared by predictions and reads of the gallery, exclusive for writers.
    mutable std::shared_mutex m_mutex;
};

}  // namespace vela
