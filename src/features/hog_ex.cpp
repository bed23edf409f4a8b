/*
 * Computes Dalal-Triggs HOG features with a custom gradient and dense window extraction on top of
 * cv::HOGDescriptor. compute pads the image and builds a per-call HOGCache, whose init first asks
 * the descriptor's computeGradient for per-pixel bin pairs and magnitude shares over the padded
 * image. It then precomputes, for one block, which cells each pixel votes into and with what
 * weight, plus where each block of a window lands in the descriptor. compute then walks the window
 * positions and calls getBlock once per block, which accumulates and L2-Hys normalises that
 * block's histogram directly into the output vector. A glasses descriptor is created as a
 * process-wide object when the library loads.
 */
#include "features/hog_ex.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <opencv2/core.hpp>

#include "core/errors.h"

namespace vela {

namespace {

// Block histograms of one image for one descriptor. Every block of every window is computed
// afresh: dense extraction visits each block position only a few times, so no cache between
// windows is kept.
class HOGCache {
public:
    HOGCache(const HOGDescriptorEx* descriptor, const cv::Mat& img, cv::Size paddingTL, cv::Size paddingBR,
             cv::Size cacheStride) {
        init(descriptor, img, paddingTL, paddingBR, cacheStride);
    }
    virtual ~HOGCache() = default;

    // Computes the gradient of the padded image and the pixel and block lookup tables.
    virtual void init(const HOGDescriptorEx* descriptor, const cv::Mat& img, cv::Size paddingTL,
                      cv::Size paddingBR, cv::Size cacheStride);

    // Normalised histogram (blockHistogramSize floats) of the block whose top-left corner is pt
    // in unpadded image coordinates.
    void getBlock(cv::Point pt, float* blockHist) const;

    // L2-Hys in place.
    virtual void normalizeBlockHistogram(float* blockHist) const;

    // Per block of a window; indices run column by column, so block (bx, by) is entry bx *
    // blocksPerWindow.height + by.
    struct BlockData {
        int histOfs = 0;       // offset of the block's histogram in the window descriptor
        cv::Point imgOffset;   // top-left corner of the block inside the window
    };

    std::vector<BlockData> blockData;
    // Cells per block times bins: 2 x 2 cells of 9 bins give 36 floats.
    int blockHistogramSize = 0;

private:
    // One pixel of a block: where its gradient lives and which cell histograms it votes into.
    struct PixData {
        // Offsets, in elements, from the block's top-left element of m_grad and m_angle to this
        // pixel's two values; two elements per pixel.
        size_t gradOfs = 0, angleOfs = 0;
        // Offsets of the target cells inside the block histogram and their bilinear shares; only
        // the first 1, 2 or 4 entries are used, by the run the pixel sits in.
        int histOfs[4] = {0, 0, 0, 0};
        float histWeights[4] = {0.f, 0.f, 0.f, 0.f};
        float gradWeight = 0.f;   // Gaussian block window
    };

    const HOGDescriptorEx* m_descriptor = nullptr;
    cv::Mat m_grad;    // CV_32FC2: magnitude shares of the two nearest bins
    cv::Mat m_angle;   // CV_8UC2: the two bins
    cv::Size m_winSize, m_cacheStride;
    // paddingTL, added in getBlock to turn unpadded block corners into padded gradient
    // coordinates.
    cv::Point m_imgOffset;
    cv::Size m_blocksPerWindow, m_cellsPerBlock;
    std::vector<PixData> m_pixData;   // runs of one-cell, two-cell and four-cell pixels
    // Lengths of the three runs in m_pixData, in that order; getBlock relies on this order when it
    // walks the table.
    int m_count1 = 0, m_count2 = 0, m_count4 = 0;
};

void HOGCache::init(const HOGDescriptorEx* descriptor, const cv::Mat& img, cv::Size paddingTL,
                    cv::Size paddingBR, cv::Size cacheStride) {
    m_descriptor = descriptor;
    m_cacheStride = cacheStride;
    // The gradient covers the padded image, so blocks of windows that overhang the image read
    // mirrored or parent pixels rather than running off the matrix.
    descriptor->computeGradient(img, m_grad, m_angle, paddingTL, paddingBR);
    m_imgOffset = cv::Point(paddingTL.width, paddingTL.height);

    m_winSize = descriptor->winSize;
    const cv::Size blockSize = descriptor->blockSize;
    const cv::Size blockStride = descriptor->blockStride;
    const cv::Size cellSize = descriptor->cellSize;
    const int nbins = descriptor->nbins;
    // A 64 x 32 window with 16 x 16 blocks at stride 8 holds (64 - 16) / 8 + 1 = 7 by (32 - 16) /
    // 8 + 1 = 3 blocks, 21 in all.
    m_blocksPerWindow = cv::Size((m_winSize.width - blockSize.width) / blockStride.width + 1,
                                 (m_winSize.height - blockSize.height) / blockStride.height + 1);
    m_cellsPerBlock = cv::Size(blockSize.width / cellSize.width, blockSize.height / cellSize.height);
    blockHistogramSize = m_cellsPerBlock.width * m_cellsPerBlock.height * nbins;

    // With winSigma -1 and 16 x 16 blocks sigma is (16 + 16) / 8 = 4, so twoSigmaSquared is 32.
    const float sigma = static_cast<float>(descriptor->getWinSigma());
    const float twoSigmaSquared = 2.f * sigma * sigma;
    cv::Mat_<float> gaussian(blockSize);
    for (int i = 0; i < blockSize.height; i++) {
        for (int j = 0; j < blockSize.width; j++) {
            // Centred on (blockSize / 2): at pixel (0, 0) of a 16 x 16 block the weight is
            // exp(-(64 + 64) / 32) = exp(-4), about 0.018, and at (8, 8) it is 1.
            const float di = i - blockSize.height * 0.5f;
            const float dj = j - blockSize.width * 0.5f;
            gaussian(i, j) = std::exp(-(di * di + dj * dj) / twoSigmaSquared);
        }
    }

    // Each pixel votes into the (up to) four cells whose centres surround it, bilinearly.
    // Pixels are grouped by how many cells they reach so the block loop has no branches.
    const int rawBlockSize = blockSize.width * blockSize.height;
    std::vector<PixData> runs[3];
    // The unsigned cast makes index -1 fail the test, so one comparison rejects both sides.
    const auto cellValid = [](int index, int count) { return static_cast<unsigned>(index) < static_cast<unsigned>(count); };
    // Cells are laid out column by column inside the block: with two cells per column, cell (1, 0)
    // starts at (1 * 2 + 0) * 9 = 18.
    const auto cellOffset = [&](int cellX, int cellY) { return (cellX * m_cellsPerBlock.height + cellY) * nbins; };
    for (int j = 0; j < blockSize.width; j++) {
        for (int i = 0; i < blockSize.height; i++) {
            // Position in cell units measured from the first cell's centre. With 8-pixel cells, j
            // = 3 gives -0.0625: x0 = -1 (outside), x1 = 0, fx = 0.9375.
            float cellX = (j + 0.5f) / cellSize.width - 0.5f;
            float cellY = (i + 0.5f) / cellSize.height - 0.5f;
            const int x0 = cvFloor(cellX), y0 = cvFloor(cellY);
            int x1 = x0 + 1, y1 = y0 + 1;
            float fx = cellX - x0, fy = cellY - y0;
            const bool validX0 = cellValid(x0, m_cellsPerBlock.width), validX1 = cellValid(x1, m_cellsPerBlock.width);
            const bool validY0 = cellValid(y0, m_cellsPerBlock.height), validY1 = cellValid(y1, m_cellsPerBlock.height);

            PixData data;
            int run;
            if (validX0 && validX1) {
                if (validY0 && validY1) {
                    run = 2;
                    data.histOfs[0] = cellOffset(x0, y0);
                    data.histWeights[0] = (1.f - fx) * (1.f - fy);
                    data.histOfs[1] = cellOffset(x1, y0);
                    data.histWeights[1] = fx * (1.f - fy);
                    data.histOfs[2] = cellOffset(x0, y1);
                    data.histWeights[2] = (1.f - fx) * fy;
                    data.histOfs[3] = cellOffset(x1, y1);
                    data.histWeights[3] = fx * fy;
                } else {
                    // Only one cell row exists for this pixel. If it is y0 (y1 lies past the
                    // block), y1 is moved onto y0 and fy flipped so the weight becomes the y0
                    // share; the share of the missing row is dropped.
                    run = 1;
                    if (validY0) {
                        y1 = y0;
                        fy = 1.f - fy;
                    }
                    data.histOfs[0] = cellOffset(x0, y1);
                    data.histWeights[0] = (1.f - fx) * fy;
                    data.histOfs[1] = cellOffset(x1, y1);
                    data.histWeights[1] = fx * fy;
                }
            } else {
                // Same collapse for columns: j = 12 gives cellX 1.0625, x0 = 1 valid and x1 = 2
                // outside, so x1 becomes 1 and fx becomes 0.9375, the bilinear share of cell 1.
                if (validX0) {
                    x1 = x0;
                    fx = 1.f - fx;
                }
                if (validY0 && validY1) {
                    run = 1;
                    data.histOfs[0] = cellOffset(x1, y0);
                    data.histWeights[0] = fx * (1.f - fy);
                    data.histOfs[1] = cellOffset(x1, y1);
                    data.histWeights[1] = fx * fy;
                } else {
                    run = 0;
                    if (validY0) {
                        y1 = y0;
                        fy = 1.f - fy;
                    }
                    data.histOfs[0] = cellOffset(x1, y1);
                    data.histWeights[0] = fx * fy;
                }
            }
            // Taken relative to the block corner with a row stride of cols * 2 elements, so one
            // table serves every block position in the padded image.
            data.gradOfs = (static_cast<size_t>(m_grad.cols) * i + j) * 2;
            data.angleOfs = (static_cast<size_t>(m_angle.cols) * i + j) * 2;
            data.gradWeight = gaussian(i, j);
            runs[run].push_back(data);
        }
    }
    // Runs are concatenated one-cell, two-cell, four-cell; for a 16 x 16 block of 8 x 8 cells that
    // is 64, 128 and 64 pixels.
    m_pixData.clear();
    m_pixData.reserve(rawBlockSize);
    for (const auto& entries : runs) m_pixData.insert(m_pixData.end(), entries.begin(), entries.end());
    m_count1 = static_cast<int>(runs[0].size());
    m_count2 = static_cast<int>(runs[1].size());
    m_count4 = static_cast<int>(runs[2].size());

    blockData.resize(static_cast<size_t>(m_blocksPerWindow.width) * m_blocksPerWindow.height);
    for (int bx = 0; bx < m_blocksPerWindow.width; bx++) {
        for (int by = 0; by < m_blocksPerWindow.height; by++) {
            BlockData& block = blockData[bx * m_blocksPerWindow.height + by];
            // A block's histogram starts at its column-major index times blockHistogramSize, so
            // the 21 blocks of a 64 x 32 window fill 21 * 36 = 756 floats.
            block.histOfs = (bx * m_blocksPerWindow.height + by) * blockHistogramSize;
            block.imgOffset = cv::Point(bx * blockStride.width, by * blockStride.height);
        }
    }
}

void HOGCache::getBlock(cv::Point pt, float* blockHist) const {
    const cv::Size blockSize = m_descriptor->blockSize;
    const cv::Mat& grad = m_grad;
    // From here on pt is in padded coordinates; the assertion lets through only corners whose
    // whole block lies inside the padded gradient, and the unsigned casts also reject negative
    // corners.
    pt += m_imgOffset;
    VL_ASSERT((unsigned)pt.x <= (unsigned)(grad.cols - blockSize.width) &&
                  (unsigned)pt.y <= (unsigned)(grad.rows - blockSize.height));
    VL_ASSERT(blockHist != 0);

    std::fill(blockHist, blockHist + blockHistogramSize, 0.f);
    const float* gradPtr = m_grad.ptr<float>(pt.y) + pt.x * 2;
    const uchar* anglePtr = m_angle.ptr<uchar>(pt.y) + pt.x * 2;

    // The entries are read strictly in table order, which matches the run lengths below;
    // reordering m_pixData without reordering runLengths would send votes to the wrong cells.
    const PixData* entry = m_pixData.data();
    const int runLengths[3] = {m_count1, m_count2, m_count4};
    const int contributions[3] = {1, 2, 4};
    for (int run = 0; run < 3; run++) {
        for (int k = 0; k < runLengths[run]; k++, entry++) {
            const float* g = gradPtr + entry->gradOfs;
            const uchar* bins = anglePtr + entry->angleOfs;
            for (int c = 0; c < contributions[run]; c++) {
                float* hist = blockHist + entry->histOfs[c];
                // Each vote is the Gaussian block weight times the bilinear cell share, applied to
                // both magnitude shares so each pixel feeds two neighbouring orientation bins of
                // each cell it reaches.
                const float w = entry->gradWeight * entry->histWeights[c];
                hist[bins[0]] += g[0] * w;
                hist[bins[1]] += g[1] * w;
            }
        }
    }
    normalizeBlockHistogram(blockHist);
}

void HOGCache::normalizeBlockHistogram(float* blockHist) const {
    const int n = blockHistogramSize;
    float sum = 0.f;
    for (int i = 0; i < n; i++) sum += blockHist[i] * blockHist[i];
    // First pass is plain L2 with a slack of n * 0.1 (3.6 for 36 bins); values are then clipped at
    // the threshold and renormalised with a small epsilon, so an all-zero block stays all zero.
    float scale = 1.f / (std::sqrt(sum) + n * 0.1f);
    const float threshold = static_cast<float>(m_descriptor->L2HysThreshold);
    sum = 0.f;
    for (int i = 0; i < n; i++) {
        blockHist[i] = std::min(blockHist[i] * scale, threshold);
        sum += blockHist[i] * blockHist[i];
    }
    scale = 1.f / (std::sqrt(sum) + 1e-3f);
    for (int i = 0; i < n; i++) blockHist[i] *= scale;
}

}  // namespace

// Only parameters are set here; the base class gets no SVM detector.
HOGDescriptorEx::HOGDescriptorEx(cv::Size winSize, cv::Size blockSize, cv::Size blockStride, cv::Size cellSize,
                                 int nbins, double winSigma, double L2HysThreshold)
    : cv::HOGDescriptor(winSize, blockSize, blockStride, cellSize, nbins, /*derivAperture=*/1, winSigma,
                        cv::HOGDescriptor::L2Hys, L2HysThreshold, /*gammaCorrection=*/false,
                        cv::HOGDescriptor::DEFAULT_NLEVELS, /*signedGradient=*/false) {}

HOGDescriptorEx::~HOGDescriptorEx() = default;

void HOGDescriptorEx::computeGradient(cv::InputArray imgArray, cv::InputOutputArray grad,
                                      cv::InputOutputArray angleOfs, cv::Size paddingTL, cv::Size paddingBR) const {
    const cv::Mat img = imgArray.getMat();   // keeps the view into its parent
    VL_ASSERT(img.type() == CV_8U || img.type() == CV_8UC3);
    VL_ASSERT(!img.empty());
    VL_ASSERT(paddingTL.width >= 0 && paddingTL.height >= 0 && paddingBR.width >= 0 && paddingBR.height >= 0);

    // Gradients are produced for the padded area as well, so block lookups into the padding find
    // real values.
    const cv::Size paddedSize(img.cols + paddingTL.width + paddingBR.width,
                              img.rows + paddingTL.height + paddingBR.height);
    grad.create(paddedSize, CV_32FC2);
    angleOfs.create(paddedSize, CV_8UC2);

    // A float copy with a one-pixel frame (plus any padding) so the difference loop needs no
    // border tests. copyMakeBorder takes the frame from the parent matrix where a view has
    // neighbours there and mirrors about the parent's edge otherwise.
    cv::Mat framed;
    // One extra pixel on each side beyond the padding lets every output pixel take central
    // differences from its neighbours without border checks.
    cv::copyMakeBorder(img, framed, paddingTL.height + 1, paddingBR.height + 1, paddingTL.width + 1,
                       paddingBR.width + 1, cv::BORDER_REFLECT_101);
    // In-place conversion keeps the channel count, so the colour path below indexes three floats
    // per pixel.
    framed.convertTo(framed, CV_MAKETYPE(CV_32F, img.channels()));

    const int width = paddedSize.width;
    VL_ASSERT_TEXT(width % 4 == 0, "width %4 == 0");

    cv::Mat gradMat = grad.getMat(), angleMat = angleOfs.getMat();
    // One allocation for the four scratch rows; cartToPolar fills the magnitude and angle rows
    // through their headers, which the raw pointers then read.
    cv::Mat rowBuffers(4, width, CV_32F);
    cv::Mat dxRow = rowBuffers.row(0), dyRow = rowBuffers.row(1);
    cv::Mat magnitudeRow = rowBuffers.row(2), angleRow = rowBuffers.row(3);
    float* dx = dxRow.ptr<float>();
    float* dy = dyRow.ptr<float>();
    const float* magnitude = magnitudeRow.ptr<float>();
    const float* angle = angleRow.ptr<float>();
    const int channels = img.channels();
    // Maps an angle in radians to bin units: pi radians span nbins bins. Angles from cartToPolar
    // reach up to 2 pi, so t can approach 2 * nbins.
    const float angleScale = static_cast<float>(nbins / CV_PI);

    for (int y = 0; y < paddedSize.height; y++) {
        // Row y of the result is row y + 1 of the framed copy; column x is column x + 1.
        const float* above = framed.ptr<float>(y);
        const float* row = framed.ptr<float>(y + 1);
        const float* below = framed.ptr<float>(y + 2);
        if (channels == 1) {
            for (int x = 0; x < width; x++) {
                // Framed columns x and x + 2 are the left and right neighbours of output column x;
                // rows above and below likewise.
                dx[x] = row[x + 2] - row[x];
                dy[x] = below[x + 1] - above[x + 1];
            }
        } else {
            for (int x = 0; x < width; x++) {
                // Strongest channel; starting from channel 2, a lower channel replaces the
                // current one only when strictly stronger, so ties go to the higher channel.
                float bestDx = 0.f, bestDy = 0.f, bestMagnitude = -1.f;
                for (int c = 2; c >= 0; c--) {
                    const float cdx = row[(x + 2) * 3 + c] - row[x * 3 + c];
                    const float cdy = below[(x + 1) * 3 + c] - above[(x + 1) * 3 + c];
                    const float cMagnitude = cdx * cdx + cdy * cdy;
                    if (bestMagnitude < cMagnitude) {
                        bestDx = cdx;
                        bestDy = cdy;
                        bestMagnitude = cMagnitude;
                    }
                }
                dx[x] = bestDx;
                dy[x] = bestDy;
            }
        }
        // Radians in [0, 2 pi), folded into [0, pi) by the bin wrap below.
        cv::cartToPolar(dxRow, dyRow, magnitudeRow, angleRow, /*angleInDegrees=*/false);

        // Unsigned orientation: bin centres at (k + 0.5) * pi / nbins, the magnitude split
        // linearly between the two nearest centres, wrapping from the last bin to the first.
        float* gradRow = gradMat.ptr<float>(y);
        uchar* binRow = angleMat.ptr<uchar>(y);
        for (int x = 0; x < width; x++) {
            // Worked case with 9 bins: angle pi / 4 gives t = 1.75, bin 1, fraction 0.75, so a
            // quarter of the magnitude goes to bin 1 (centre 30 degrees) and three quarters to bin
            // 2 (centre 50 degrees). The opposite direction 5 pi / 4 gives t = 10.75, bin 10,
            // wrapped to 1 with the same split.
            const float t = angle[x] * angleScale - 0.5f;
            int bin = cvFloor(t);
            const float fraction = t - bin;
            // Angles just above 0 give t in [-0.5, 0) and bin -1, which becomes nbins - 1 paired
            // with bin 0; t never exceeds 2 * nbins - 0.5, so one subtraction suffices.
            if (bin < 0)
                bin += nbins;
            else if (bin >= nbins)
                bin -= nbins;
            const int nextBin = bin + 1 < nbins ? bin + 1 : 0;
            binRow[x * 2] = static_cast<uchar>(bin);
            binRow[x * 2 + 1] = static_cast<uchar>(nextBin);
            gradRow[x * 2] = magnitude[x] * (1.f - fraction);
            gradRow[x * 2 + 1] = magnitude[x] * fraction;
        }
    }
}

void HOGDescriptorEx::compute(cv::InputArray imgArray, std::vector<float>& descriptors, cv::Size winStride,
                              cv::Size padding) const {
    const cv::Mat img = imgArray.getMat();
    // Default stride is one cell: 8 x 8 for every descriptor built in this library.
    if (winStride == cv::Size()) winStride = cellSize;
    VL_ASSERT(winStride.width > 0 && winStride.height > 0);
    // With stride 8 and block stride 8 the cache stride is 8; window corners then always fall on
    // multiples of it, as asserted in the loop.
    const cv::Size cacheStride(std::gcd(winStride.width, blockStride.width),
                               std::gcd(winStride.height, blockStride.height));
    // alignSize rounds up: a requested padding of 5 with cache stride 8 becomes 8 on each side.
    padding.width = static_cast<int>(cv::alignSize(std::max(padding.width, 0), cacheStride.width));
    padding.height = static_cast<int>(cv::alignSize(std::max(padding.height, 0), cacheStride.height));
    const cv::Size paddedSize(img.cols + 2 * padding.width, img.rows + 2 * padding.height);

    HOGCache cache(this, img, padding, padding, cacheStride);

    // For a 64 x 32 patch, default stride and no padding this gives one window, so descriptors
    // holds exactly 756 floats in hogRow.
    const int across = (paddedSize.width - winSize.width) / winStride.width + 1;
    const int down = (paddedSize.height - winSize.height) / winStride.height + 1;
    const size_t windowCount = paddedSize.width >= winSize.width && paddedSize.height >= winSize.height
                                   ? static_cast<size_t>(across) * down
                                   : 0;
    const size_t descriptorSize = getDescriptorSize();
    descriptors.resize(windowCount * descriptorSize);

    for (size_t k = 0; k < windowCount; k++) {
        // Windows are numbered row by row: k runs along a row of across positions before moving
        // down.
        const int windowX = static_cast<int>(k % across), windowY = static_cast<int>(k / across);
        // In unpadded image coordinates, negative for windows that start inside the top or left
        // padding; getBlock adds the padding back.
        const cv::Point pt0(windowX * winStride.width - padding.width, windowY * winStride.height - padding.height);
        VL_ASSERT(pt0.x % cacheStride.width == 0 && pt0.y % cacheStride.height == 0);
        float* window = descriptors.data() + k * descriptorSize;
        // Every block writes its normalised histogram straight into its slot of this window's
        // range, so no separate copy is needed.
        for (const auto& block : cache.blockData) cache.getBlock(pt0 + block.imgOffset, window + block.histOfs);
    }
}

const HOGDescriptorEx& glassesHogDescriptor() {
    // winSigma and the L2-Hys threshold take their defaults, -1 and 0.2.
    static const HOGDescriptorEx descriptor(cv::Size(64, 32), cv::Size(16, 16), cv::Size(8, 8), cv::Size(8, 8), 8);
    return descriptor;
}

namespace {
// Built when the library loads, like the other process-wide model objects.
[[maybe_unused]] const HOGDescriptorEx& g_glassesHogAtLoad = glassesHogDescriptor();
}  // namespace

}  // namespace vela
