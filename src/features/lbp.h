// Uniform local binary patterns: the texture feature behind face verification, the mouth and
// eye searches, the face texture check and the face templates. The networks, classifiers and
// the template projection were trained on exactly these labels and histograms.
#pragma once
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

namespace vela {

class CLBP {
public:
    // Number of labels: 58 uniform patterns (1..58) and one label (0) for all others.
    static constexpr int kLabelCount = 59;

    // Label of an 8-bit pattern code (bit 0 east, then clockwise on screen: south-east, south,
    // south-west, west, north-west, north, north-east): the rank 1..58 of a uniform code
    // (at most two circular bit changes) among the uniform codes, 0 otherwise.
    static int uniformLabel(int code);

    // requires: src non-empty ("!_src.empty()"), CV_8UC1, CV_8UC3 (taken as BGR and turned grey)
    //   or CV_32FC1 (the float variant with offset 0); other types raise "0".
    // ensures: dst CV_8UC1 of (rows - 2) x (cols - 2) (empty below 3 x 3): dst(i - 1, j - 1) is
    //   the label of src pixel (i, j), a neighbour counting as brighter when strictly greater
    //   than the centre. A non-uniform code gets one second chance: neighbours equal to the
    //   centre next to a brighter neighbour count as brighter (flat stretches along an edge).
    static void lbp(cv::InputArray src, cv::OutputArray dst);

    // Float variant: src CV_32FC1; a neighbour is brighter when > centre + offset and equal when
    // == centre + offset (NaN is neither). Otherwise as above.
    static void lbp(cv::InputArray src, cv::OutputArray dst, float offset);

    // Cuts a label image into a grid of cells and concatenates one 59-bin histogram per cell,
    // each normalised to sum 1. A plain value: set the first four fields and use.
    class LBPDescriptor {
    public:
        cv::Size m_winSize;    // label image (or window) size that compute accepts
        cv::Size m_cellSize;   // width and height of a cell
        cv::Size m_cellStep;   // distance between the top-left corners of neighbouring cells
        int m_descSize = 0;    // floats produced: cells x 59
        cv::Size m_wholeSize;  // setImage: size of the parent of the last image
        cv::Point m_roiOffset; // setImage: offset of that image inside its parent
        cv::Mat m_lbpImage;    // setImage: label image, same size as the image, zero frame

        LBPDescriptor() = default;
        // Fills m_descSize from the cells that fit in the window.
        LBPDescriptor(cv::Size winSize, cv::Size cellSize, cv::Size cellStep);

        // Cells that fit in a label image of the given size with this cell size and step.
        cv::Size cellGrid(cv::Size labelSize) const;

        // requires: img grey, BGR or float of size m_winSize + 2 in both directions
        //   ("lbp_image.size() == m_winSize").
        // ensures: descriptors resized to m_descSize and filled.
        void compute(cv::InputArray img, std::vector<float>& descriptors) const;
        // The same into caller memory with room for m_descSize floats.
        void compute(cv::InputArray img, float* descriptors) const;
        // The same into a 1 x m_descSize CV_32F row. An empty matrix becomes a view into a
        // slightly larger buffer whose row starts on a 32-byte boundary; a matrix that holds
        // data keeps its buffer when it already has that shape and type.
        void compute(cv::InputArray img, cv::Mat& descriptors) const;

        // Stores the label image of a whole image once (with the image's parent size and
        // offset), for searches that describe many windows of it with histograms().
        // ensures: m_lbpImage has img's size; label (y, x) belongs to pixel (y, x); frame 0.
        void setImage(const cv::Mat& img);

        // requires: labels CV_8UC1 with values 0..58 (a label image or a window of one);
        //   out has room for m_descSize floats; the cells that fit in labels (row by row, left
        //   to right; pixels right of or below the last whole cell ignored) need at most
        //   m_descSize floats; cell size and step positive.
        // ensures: out[0, m_descSize) = the cell histograms, then zeros.
        void histograms(const cv::Mat& labels, float* out) const;
    };

    // The histograms() rows of many windows of one label image, for searches that slide a
    // window over it: neighbouring windows share most of their cells, so each cell position is
    // counted once and its histogram kept for every later window that holds it. The values are
    // bit for bit those of histograms() on the window: a bin that counts k labels holds the sum
    // 0 + weight + ... + weight (k times) in single precision, taken from a table.
    class WindowHistograms {
    public:
        // requires: labels CV_8UC1; the cells that fit in `window` need at most
        //   descriptor.m_descSize floats; cell size and step positive, cell area at most 255.
        //   The descriptor's cell size and step, and the labels, must not change while in use.
        // raises: "label[column] < kLabelCount" when a label is above 58.
        WindowHistograms(const LBPDescriptor& descriptor, const cv::Mat& labels, cv::Size window);

        // requires: the window at `position` inside the labels; out has room for m_descSize floats.
        // ensures: out[0, m_descSize) = histograms(labels(cv::Rect(position, window))).
        void compute(cv::Point position, float* out);

    private:
        // The histogram of the cell whose top-left label is `origin`, made on first use: from a
        // neighbouring cell already made (one row or column of labels out, one in), else counted.
        const float* cell(cv::Point origin);
        // The histogram and label counts of a cell made before.
        float* histogramAt(int slot) { return &m_cells[size_t(slot) / kChunk][size_t(slot) % kChunk * kLabelCount]; }
        uchar* countsAt(int slot) { return &m_counts[size_t(slot) / kChunk][size_t(slot) % kChunk * kCountStride]; }
        // Moves the counts and histogram from a neighbour's: `out` labels leave, `in` labels come.
        void shift(const uchar* out, const uchar* in, int length, size_t step, uchar* counts, float* histogram) const;

        static constexpr size_t kChunk = 256;       // cells per block of storage (blocks never move)
        static constexpr size_t kCountStride = 64;  // bytes of label counts per cell

        const LBPDescriptor& m_descriptor;
        cv::Mat m_labels;
        cv::Size m_window;
        cv::Size m_grid;                // cells in a window
        cv::Size m_origins;             // possible top-left positions of a cell in the labels
        std::vector<float> m_sums;      // m_sums[k]: weight added k times
        std::vector<int> m_slot;        // per origin: -1, or its index among the cells made
        int m_made = 0;                 // cells made
        std::vector<std::unique_ptr<float[]>> m_cells;   // 59 floats per cell, kChunk cells a block
        std::vector<std::unique_ptr<uchar[]>> m_counts;  // its label counts, kCountStride bytes a cell
    };
};

}  // namespace vela
