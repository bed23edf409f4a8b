/*
 * Computes uniform local binary pattern labels and turns them into per-cell label histograms.
 * CLBP::lbp converts the input to one channel and labels each interior pixel, using a vectorised
 * path for 8-bit images and a scalar template for floats, through a compile-time table of the 58
 * uniform codes. LBPDescriptor counts cells in a window and averages labels over each cell, with
 * compute overloads that first build the label image of an input. WindowHistograms serves many
 * overlapping windows of one label image by building each cell histogram once, usually by shifting
 * a neighbouring cell's counts instead of recounting. setImage keeps a full-size label image with
 * a zero frame together with where the image lies in its parent.
 */
#include "features/lbp.h"

#include <algorithm>
#include <cstdint>

#include <emmintrin.h>

#include <opencv2/imgproc.hpp>

#include "core/errors.h"

namespace vela {

namespace {

// Counts bit flips going round the byte, including from bit 7 back to bit 0: 0b00000101 has four,
// 0b00000111 has two.
constexpr int circularBitChanges(int code) {
    int changes = 0;
    for (int bit = 0; bit < 8; bit++) changes += ((code >> bit) & 1) != ((code >> ((bit + 1) & 7)) & 1);
    return changes;
}

struct UniformTable {
    unsigned char label[256] = {};
};

// Uniform codes (at most two flips) get labels 1, 2, 3, ... in increasing code order; every other
// code gets 0. There are 58 such codes: 0, 255 and 8 * 7 runs of ones.
constexpr UniformTable makeUniformTable() {
    UniformTable table;
    int next = 1;
    for (int code = 0; code < 256; code++) table.label[code] = circularBitChanges(code) <= 2 ? next++ : 0;
    return table;
}

constexpr UniformTable kUniform = makeUniformTable();
static_assert(kUniform.label[0] == 1 && kUniform.label[4] == 5 && kUniform.label[5] == 0, "uniform labels");
// Since 255 is the last uniform code, its label 58 pins kLabelCount at 59: label 0 plus 58 uniform
// labels.
static_assert(kUniform.label[255] == CLBP::kLabelCount - 1, "58 uniform codes");

constexpr int rotateLeft8(int code) { return ((code << 1) | (code >> 7)) & 0xFF; }
constexpr int rotateRight8(int code) { return ((code >> 1) | (code << 7)) & 0xFF; }

// The label of a pattern code; `equal` has bit k set where neighbour k equals the centre.
inline uchar labelOfCode(int code, int equal) {
    int label = kUniform.label[code];
    if (label == 0) {
        // Flat stretches beside a brighter neighbour would otherwise break an edge pattern into
        // "non-uniform": count them as brighter, once.
        code |= equal & (rotateLeft8(code) | rotateRight8(code));
        label = kUniform.label[code];
    }
    return static_cast<uchar>(label);
}

// The label of pixel j of `row` (T the pixel type; the centre compared after adding offset).
template <typename T, typename Offset>
inline uchar labelAt(const T* north, const T* row, const T* south, int j, Offset offset) {
    // For 8-bit pixels with an int offset the comparison runs in int, so the addition cannot wrap.
    const auto centre = row[j] + offset;
    using Value = decltype(centre + 0);
    // Bit k of the code: east first, then clockwise on screen.
    const Value neighbours[8] = {row[j + 1], south[j + 1], south[j], south[j - 1],
                                 row[j - 1], north[j - 1], north[j], north[j + 1]};
    int code = 0, equal = 0;
    for (int k = 0; k < 8; k++) {
        // A neighbour sets its code bit only when strictly brighter than the shifted centre; ties
        // go to the equal mask instead.
        code |= (neighbours[k] > centre) << k;
        equal |= (neighbours[k] == centre) << k;
    }
    return labelOfCode(code, equal);
}

// Labels of the interior pixels of src into dst ((rows - 2) x (cols - 2), CV_8U). T is the
// pixel type; the centre is compared after adding offset.
template <typename T, typename Offset>
void labelInterior(const cv::Mat& src, cv::Mat& dst, Offset offset) {
    for (int i = 1; i < src.rows - 1; i++) {
        const T* north = src.ptr<T>(i - 1);
        const T* row = src.ptr<T>(i);
        const T* south = src.ptr<T>(i + 1);
        uchar* out = dst.ptr<uchar>(i - 1);
        for (int j = 1; j < src.cols - 1; j++) out[j - 1] = labelAt(north, row, south, j, offset);
    }
}

// The same for 8-bit images: the comparisons of sixteen pixels at a time in vector registers
// (unsigned order by flipping the top bit before a signed comparison), the table per pixel.
void labelInterior8u(const cv::Mat& src, cv::Mat& dst) {
    // XOR with 0x80 maps 0..255 onto -128..127 in the same order, so the signed byte comparison
    // gives the unsigned result.
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    alignas(16) uchar codes[16], equals[16];
    for (int i = 1; i < src.rows - 1; i++) {
        const uchar* north = src.ptr<uchar>(i - 1);
        const uchar* row = src.ptr<uchar>(i);
        const uchar* south = src.ptr<uchar>(i + 1);
        uchar* out = dst.ptr<uchar>(i - 1);
        int j = 1;
        // The loop stops while j + 16 <= cols - 1, so the east and north-east loads, which reach
        // column j + 16, stay inside the row; the scalar tail finishes the rest.
        for (; j + 16 <= src.cols - 1; j += 16) {
            const uchar* neighbours[8] = {row + j + 1, south + j + 1, south + j, south + j - 1,
                                          row + j - 1, north + j - 1, north + j, north + j + 1};
            const __m128i centre = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j)), flip);
            __m128i code = _mm_setzero_si128(), equal = _mm_setzero_si128();
            for (int k = 0; k < 8; k++) {
                const __m128i n =
                    _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(neighbours[k])), flip);
                const __m128i bit = _mm_set1_epi8(static_cast<char>(1 << k));
                // The comparison yields 0xFF per lane where true; masking with the lane's bit sets
                // bit k only for those pixels.
                code = _mm_or_si128(code, _mm_and_si128(_mm_cmpgt_epi8(n, centre), bit));
                equal = _mm_or_si128(equal, _mm_and_si128(_mm_cmpeq_epi8(n, centre), bit));
            }
            _mm_store_si128(reinterpret_cast<__m128i*>(codes), code);
            _mm_store_si128(reinterpret_cast<__m128i*>(equals), equal);
            for (int m = 0; m < 16; m++) out[j - 1 + m] = labelOfCode(codes[m], equals[m]);
        }
        // Offset 0 makes the tail give the same labels as the vector path.
        for (; j < src.cols - 1; j++) out[j - 1] = labelAt(north, row, south, j, 0);
    }
}

// Creates dst at the label size of src, zeroed; false when there are no interior pixels.
bool createLabelImage(const cv::Mat& src, cv::OutputArray dst) {
    // Inputs of two rows or columns or fewer get an empty result, and no labelling is attempted.
    dst.create(std::max(src.rows - 2, 0), std::max(src.cols - 2, 0), CV_8U);
    if (dst.empty()) return false;
    dst.getMat().setTo(0);
    return true;
}

}  // namespace

// Only the low eight bits of code select the label.
int CLBP::uniformLabel(int code) { return kUniform.label[code & 0xFF]; }

void CLBP::lbp(cv::InputArray _src, cv::OutputArray dst) {
    VL_ASSERT(!_src.empty());
    cv::Mat grey;
    switch (_src.type()) {
    case CV_8UC1:
        // The 8-bit input is read in place, without a copy.
        grey = _src.getMat();
        break;
    case CV_8UC3:
        cv::cvtColor(_src, grey, cv::COLOR_BGR2GRAY);
        break;
    case CV_32FC1:
        // Float input goes through the offset overload with offset 0, so neighbours must be
        // strictly brighter than the centre itself.
        lbp(_src, dst, 0.f);
        return;
    default:
        VL_ASSERT(0);
    }
    // Too small an input leaves dst empty.
    if (!createLabelImage(grey, dst)) return;
    cv::Mat labels = dst.getMat();
    labelInterior8u(grey, labels);
}

void CLBP::lbp(cv::InputArray _src, cv::OutputArray dst, float offset) {
    VL_ASSERT(!_src.empty());
    VL_ASSERT(_src.type() == CV_32FC1);
    const cv::Mat src = _src.getMat();
    if (!createLabelImage(src, dst)) return;
    cv::Mat labels = dst.getMat();
    labelInterior<float>(src, labels, offset);
}

CLBP::LBPDescriptor::LBPDescriptor(cv::Size winSize, cv::Size cellSize, cv::Size cellStep)
    : m_winSize(winSize), m_cellSize(cellSize), m_cellStep(cellStep) {
    // Example: a 64 x 64 label window with 16 x 16 cells at step 8 has 7 x 7 cells, so 49 * 59 =
    // 2891 floats.
    m_descSize = cellGrid(winSize).area() * kLabelCount;
}

cv::Size CLBP::LBPDescriptor::cellGrid(cv::Size labelSize) const {
    const auto count = [](int length, int cell, int step) {
        // A non-positive cell or step, or a length shorter than one cell, yields no cells in that
        // direction.
        return cell > 0 && step > 0 && length >= cell ? (length - cell) / step + 1 : 0;
    };
    return cv::Size(count(labelSize.width, m_cellSize.width, m_cellStep.width),
                    count(labelSize.height, m_cellSize.height, m_cellStep.height));
}

void CLBP::LBPDescriptor::histograms(const cv::Mat& labels, float* out) const {
    VL_ASSERT(labels.type() == CV_8UC1);
    VL_ASSERT(m_cellSize.width > 0 && m_cellSize.height > 0 && m_cellStep.width > 0 && m_cellStep.height > 0);
    // A label image larger than the window would otherwise write past the caller's m_descSize floats.
    const cv::Size grid = cellGrid(labels.size());
    VL_ASSERT(grid.area() * kLabelCount <= m_descSize);

    // The whole m_descSize range is cleared first, so a smaller label image leaves trailing zeros
    // rather than stale values.
    std::fill(out, out + std::max(m_descSize, 0), 0.f);
    const int cellWidth = m_cellSize.width, cellHeight = m_cellSize.height;
    // Each cell histogram sums to 1: a 16 x 16 cell adds 1/256 per label.
    const float weight = 1.f / static_cast<float>(cellWidth * cellHeight);
    float* cellHistogram = out;
    // Cells go row by row with x varying fastest, the same order WindowHistograms::compute uses.
    for (int y = 0; y <= labels.rows - cellHeight; y += m_cellStep.height) {
        for (int x = 0; x <= labels.cols - cellWidth; x += m_cellStep.width) {
            for (int row = y; row < y + cellHeight; row++) {
                const uchar* label = labels.ptr<uchar>(row) + x;
                for (int column = 0; column < cellWidth; column++) {
                    VL_ASSERT(label[column] < kLabelCount);
                    cellHistogram[label[column]] += weight;
                }
            }
            cellHistogram += kLabelCount;
        }
    }
}

CLBP::WindowHistograms::WindowHistograms(const LBPDescriptor& descriptor, const cv::Mat& labels, cv::Size window)
    : m_descriptor(descriptor), m_labels(labels), m_window(window) {
    VL_ASSERT(labels.type() == CV_8UC1);
    const cv::Size cellSize = descriptor.m_cellSize;
    VL_ASSERT(cellSize.width > 0 && cellSize.height > 0 && descriptor.m_cellStep.width > 0 &&
                  descriptor.m_cellStep.height > 0 && cellSize.area() <= 255);
    m_grid = descriptor.cellGrid(window);
    VL_ASSERT(m_grid.area() * kLabelCount <= descriptor.m_descSize);
    // Every label is checked here once, not again in every cell that holds it.
    double largest = 0;
    if (!labels.empty()) cv::minMaxIdx(labels, nullptr, &largest);
    VL_ASSERT_TEXT(largest < kLabelCount, "label[column] < kLabelCount");
    // Number of possible cell top-left corners in each direction; each gets one slot in m_slot, -1
    // until that cell's histogram is built.
    m_origins = cv::Size(std::max(labels.cols - cellSize.width + 1, 0), std::max(labels.rows - cellSize.height + 1, 0));
    m_slot.assign(size_t(m_origins.area()), -1);
    // The bins of histograms() grow by repeated addition of the same weight: the k-th sum depends
    // only on k.
    const float weight = 1.f / static_cast<float>(cellSize.area());
    m_sums.resize(size_t(cellSize.area()) + 1);
    m_sums[0] = 0.f;
    // histograms() reaches a bin holding k labels by k additions of weight starting from 0,
    // exactly the sequence summed here, so m_sums[k] matches its value bit for bit.
    for (size_t k = 1; k < m_sums.size(); ++k) m_sums[k] = m_sums[k - 1] + weight;
}

// Each step removes the outgoing label and adds the incoming one, resetting both bins from m_sums;
// when both labels are the same the net change is zero and the bin keeps its value.
void CLBP::WindowHistograms::shift(const uchar* out, const uchar* in, int length, size_t step, uchar* counts,
                                   float* histogram) const {
    for (int i = 0; i < length; ++i, out += step, in += step) {
        histogram[*out] = m_sums[--counts[*out]];
        histogram[*in] = m_sums[++counts[*in]];
    }
}

const float* CLBP::WindowHistograms::cell(cv::Point origin) {
    const size_t width = size_t(m_origins.width);
    int& slot = m_slot[size_t(origin.y) * width + size_t(origin.x)];
    // A cell already built is returned from its slot; histograms live in chunks, so returned
    // pointers stay put as more cells are added.
    if (slot >= 0) return histogramAt(slot);
    slot = m_made++;
    // Slots are handed out in order, so a new chunk of histograms and counts is allocated exactly
    // when a slot starts a fresh chunk.
    if (size_t(slot) % kChunk == 0) {
        m_cells.emplace_back(new float[kChunk * kLabelCount]);
        m_counts.emplace_back(new uchar[kChunk * kCountStride]);
    }
    float* histogram = histogramAt(slot);
    uchar* counts = countsAt(slot);
    const cv::Size cellSize = m_descriptor.m_cellSize;
    const size_t step = m_labels.step;
    const uchar* corner = m_labels.ptr<uchar>(origin.y) + origin.x;
    // here[k] is the slot of the corner k positions to the right; here[k * row] is k rows down.
    const int* here = &m_slot[size_t(origin.y) * width + size_t(origin.x)];
    // From a cell one to three labels to the left, right, above or below, when made (the nearest
    // first): its counts and histogram, as many columns (or rows) of labels out and in.
    const auto from = [&](int neighbour, const uchar* out, const uchar* in, int length, size_t along, int lines,
                          size_t across) {
        if (neighbour < 0) return false;
        std::copy(countsAt(neighbour), countsAt(neighbour) + kLabelCount, counts);
        std::copy(histogramAt(neighbour), histogramAt(neighbour) + kLabelCount, histogram);
        for (int line = 0; line < lines; ++line) shift(out + across * size_t(line), in + across * size_t(line), length, along, counts, histogram);
        return true;
    };
    const int w = cellSize.width, h = cellSize.height, row = m_origins.width;
    // Neighbours one, two or three positions away are tried, nearest first, in the order left,
    // right, above, below; each short-circuit test checks the bounds before reading the
    // neighbour's slot. Reusing a neighbour costs d lines of shifted labels instead of a full
    // recount.
    for (int d = 1; d <= 3; ++d) {
        const size_t down = step * size_t(d);
        // For the left neighbour at x - d the columns x - d .. x - 1 leave and x + w - d .. x + w
        // - 1 enter; the right, above and below cases mirror this with the roles of the edges
        // swapped.
        if ((origin.x >= d && from(here[-d], corner - d, corner + w - d, h, step, d, 1)) ||
            (origin.x + d < m_origins.width && from(here[d], corner + w, corner, h, step, d, 1)) ||
            (origin.y >= d && from(here[-d * row], corner - down, corner + step * size_t(h - d), w, 1, d, step)) ||
            (origin.y + d < m_origins.height && from(here[d * row], corner + step * size_t(h), corner, w, 1, d, step)))
            return histogram;
    }
    // No neighbour built within three positions: count the cell from scratch.
    std::fill(counts, counts + kLabelCount, uchar(0));
    for (int row = 0; row < cellSize.height; row++) {
        const uchar* label = corner + step * size_t(row);
        for (int column = 0; column < cellSize.width; column++) counts[label[column]]++;
    }
    for (int bin = 0; bin < kLabelCount; bin++) histogram[bin] = m_sums[counts[bin]];
    return histogram;
}

// The window must lie entirely inside the label image, as asserted below.
void CLBP::WindowHistograms::compute(cv::Point position, float* out) {
    VL_ASSERT(position.x >= 0 && position.y >= 0 && position.x + m_window.width <= m_labels.cols &&
                  position.y + m_window.height <= m_labels.rows);
    float* next = out;
    for (int y = 0; y < m_grid.height; y++) {
        for (int x = 0; x < m_grid.width; x++) {
            const float* histogram = cell(position + cv::Point(x * m_descriptor.m_cellStep.width,
                                                               y * m_descriptor.m_cellStep.height));
            std::copy(histogram, histogram + kLabelCount, next);
            next += kLabelCount;
        }
    }
    // Like histograms(), the rest of the m_descSize range is zeroed.
    std::fill(next, out + std::max(m_descriptor.m_descSize, 0), 0.f);
}

namespace {

// The label image of a descriptor input, which must match the window.
cv::Mat windowLabels(cv::InputArray img, cv::Size m_winSize) {
    cv::Mat lbp_image;
    CLBP::lbp(img, lbp_image);
    VL_ASSERT(lbp_image.size() == m_winSize);
    return lbp_image;
}

}  // namespace

void CLBP::LBPDescriptor::compute(cv::InputArray img, std::vector<float>& descriptors) const {
    const cv::Mat labels = windowLabels(img, m_winSize);
    descriptors.resize(static_cast<size_t>(std::max(m_descSize, 0)));
    histograms(labels, descriptors.data());
}

// The caller provides room for m_descSize floats.
void CLBP::LBPDescriptor::compute(cv::InputArray img, float* descriptors) const {
    histograms(windowLabels(img, m_winSize), descriptors);
}

void CLBP::LBPDescriptor::compute(cv::InputArray img, cv::Mat& descriptors) const {
    const cv::Mat labels = windowLabels(img, m_winSize);
    if (!descriptors.empty()) {
        // create keeps the caller's buffer when it is already 1 x m_descSize CV_32F and
        // reallocates otherwise.
        descriptors.create(1, m_descSize, CV_32F);
    } else {
        // The template projection runs vector arithmetic over this row: start it on 32 bytes.
        cv::Mat buffer(1, m_descSize + 4, CV_32F);
        // The row is a view into a buffer four floats longer, starting four floats in when the
        // buffer's start is not on a 32-byte boundary; the view keeps the buffer alive.
        const int start = reinterpret_cast<std::uintptr_t>(buffer.data) % 32 != 0 ? 4 : 0;
        descriptors = buffer.colRange(start, start + m_descSize);
    }
    histograms(labels, descriptors.ptr<float>());
}

void CLBP::LBPDescriptor::setImage(const cv::Mat& img) {
    cv::Mat labels;
    lbp(img, labels);
    // Records the image's size and offset within its parent matrix, so later lookups can relate it
    // to the whole image.
    img.locateROI(m_wholeSize, m_roiOffset);
    m_lbpImage = cv::Mat::zeros(img.size(), CV_8U);
    // Placed at (1, 1), the label of image pixel (x, y) sits at (x, y) in m_lbpImage and the
    // one-pixel frame stays 0; an image too small to label stays all zero.
    if (!labels.empty()) labels.copyTo(m_lbpImage(cv::Rect(1, 1, labels.cols, labels.rows)));
}

}  // namespace vela
