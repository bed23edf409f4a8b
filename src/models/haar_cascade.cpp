#include "models/haar_cascade.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace vela {

namespace {

// Offsets of the four corners of a rectangle in an integral image with `step` elements a row:
// sum = p[0] - p[1] - p[2] + p[3].
void cornerOffsets(const cv::Rect& r, int step, int* out) {
    out[0] = r.x + step * r.y;
    out[1] = r.x + r.width + step * r.y;
    out[2] = r.x + step * (r.y + r.height);
    out[3] = r.x + r.width + step * (r.y + r.height);
}

// The same sum in wrapping 32-bit arithmetic (the squares' integral wraps in large images and is
// read as unsigned).
inline uint32_t cornerSum(const int* p, const int* o) {
    return uint32_t(p[o[0]]) - uint32_t(p[o[1]]) - uint32_t(p[o[2]]) + uint32_t(p[o[3]]);
}

inline __m128i cornerSum4(const int* p, const int* o) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + o[0]));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + o[1]));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + o[2]));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + o[3]));
    return _mm_add_epi32(_mm_sub_epi32(_mm_sub_epi32(a, b), c), d);
}

// The sums of one rectangle in eight neighbouring windows, as floats.
__attribute__((target("avx2"), always_inline)) inline __m256 cornerSum8(const int* p, const int* o) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + o[0]));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + o[1]));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + o[2]));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + o[3]));
    return _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(a, b), c), d));
}

// One stump with everything the eight-window scoring reads, stored in stage order: the corner
// offsets of its rectangles, their weights, its threshold and leaves.
struct PackedStump {
    int offsets[12];
    float weight[3];
    float threshold, left, right;
};

// Adds one stage's stumps for the eight neighbouring windows at p (norms: their normalisation
// factors) in the same float and double operations as the four-window path, eight lanes wide;
// returns the 8-bit mask of the windows the stage keeps. Only on processors with AVX2 (no fused
// multiply-add is enabled, so each product is rounded as in the other paths).
__attribute__((target("avx2"))) int stageKeeps8(const int* p, const float* norms, const PackedStump* stump, int count,
                                                 float stageThreshold) {
    const __m256 norm = _mm256_loadu_ps(norms);
    __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();
    for (const PackedStump* end = stump + count; stump != end; ++stump) {
        const int* o = stump->offsets;
        __m256 value = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(stump->weight[0]), cornerSum8(p, o)),
                                     _mm256_mul_ps(_mm256_set1_ps(stump->weight[1]), cornerSum8(p, o + 4)));
        if (stump->weight[2] != 0.0f)
            value = _mm256_add_ps(value, _mm256_mul_ps(_mm256_set1_ps(stump->weight[2]), cornerSum8(p, o + 8)));
        value = _mm256_mul_ps(value, norm);
        const __m256 below = _mm256_cmp_ps(value, _mm256_set1_ps(stump->threshold), _CMP_LT_OQ);
        const __m256 leaf = _mm256_blendv_ps(_mm256_set1_ps(stump->right), _mm256_set1_ps(stump->left), below);
        low = _mm256_add_pd(low, _mm256_cvtps_pd(_mm256_castps256_ps128(leaf)));
        high = _mm256_add_pd(high, _mm256_cvtps_pd(_mm256_extractf128_ps(leaf, 1)));
    }
    const __m256d threshold = _mm256_set1_pd(double(stageThreshold));
    const int rejected = _mm256_movemask_pd(_mm256_cmp_pd(low, threshold, _CMP_LT_OQ)) |
                         (_mm256_movemask_pd(_mm256_cmp_pd(high, threshold, _CMP_LT_OQ)) << 4);
    return ~rejected & 0xFF;
}

}  // namespace

// The integral images of one search, sized for its largest scaled image and reused by every
// scale (one row step for all, so the corner offsets of every feature are computed once).
struct HaarCascade::SearchBuffers {
    cv::Mat sumBuffer, squareBuffer;  // padded by eight columns and a row: eight-wide reads stay inside
    int step = 0;
    int norm[4] = {0, 0, 0, 0};
    std::vector<int> offsets;  // 12 per feature
    std::vector<PackedStump> packed;  // every stump in stage order (the eight-window path)
};

bool HaarCascade::read(const cv::FileNode& root) {
    m_wide = __builtin_cpu_supports("avx2");
    m_stages.clear();
    m_stumps.clear();
    m_features.clear();
    const auto fail = [this] {
        m_stages.clear();
        m_stumps.clear();
        m_features.clear();
        return false;
    };
    if (!root.isMap() || std::string(root["stageType"]) != "BOOST" || std::string(root["featureType"]) != "HAAR")
        return fail();
    m_window = cv::Size(int(root["width"]), int(root["height"]));
    if (m_window.width < 3 || m_window.height < 3) return fail();
    if (int(root["featureParams"]["maxCatCount"]) != 0) return fail();
    const cv::FileNode features = root["features"];
    if (!features.isSeq()) return fail();
    for (cv::FileNodeIterator it = features.begin(); it != features.end(); ++it) {
        const cv::FileNode node = *it;
        if (int(node["tilted"]) != 0) return fail();
        const cv::FileNode rects = node["rects"];
        if (!rects.isSeq() || rects.size() < 1 || rects.size() > 3) return fail();
        Feature feature{};
        int i = 0;
        for (cv::FileNodeIterator r = rects.begin(); r != rects.end(); ++r, ++i) {
            const cv::FileNode values = *r;
            if (!values.isSeq() || values.size() != 5) return fail();
            feature.rect[i] = cv::Rect(int(values[0]), int(values[1]), int(values[2]), int(values[3]));
            feature.weight[i] = float(values[4]);
            if ((feature.rect[i] & cv::Rect(0, 0, m_window.width + 1, m_window.height + 1)) != feature.rect[i])
                return fail();
        }
        m_features.push_back(feature);
    }
    const cv::FileNode stages = root["stages"];
    if (!stages.isSeq() || stages.size() == 0) return fail();
    for (cv::FileNodeIterator it = stages.begin(); it != stages.end(); ++it) {
        const cv::FileNode stageNode = *it;
        const cv::FileNode weak = stageNode["weakClassifiers"];
        if (!weak.isSeq() || weak.size() == 0) return fail();
        Stage stage;
        stage.threshold = float(stageNode["stageThreshold"]) - 1e-5f;
        stage.first = int(m_stumps.size());
        stage.count = int(weak.size());
        for (cv::FileNodeIterator w = weak.begin(); w != weak.end(); ++w) {
            const cv::FileNode nodes = (*w)["internalNodes"], leaves = (*w)["leafValues"];
            // One split (left, right, feature, threshold) and its two leaves.
            if (!nodes.isSeq() || nodes.size() != 4 || !leaves.isSeq() || leaves.size() != 2) return fail();
            Stump stump;
            stump.feature = int(nodes[2]);
            stump.threshold = float(nodes[3]);
            stump.left = float(leaves[0]);
            stump.right = float(leaves[1]);
            if (stump.feature < 0 || stump.feature >= int(m_features.size())) return fail();
            m_stumps.push_back(stump);
        }
        m_stages.push_back(stage);
    }
    return true;
}

cv::Size HaarCascade::scaledSize(cv::Size imageSize, float scale) {
    return cv::Size(cvRound(imageSize.width / scale), cvRound(imageSize.height / scale));
}

void HaarCascade::prepareBuffers(cv::Size largest, SearchBuffers& b) const {
    b.sumBuffer = cv::Mat::zeros(largest.height + 2, largest.width + 9, CV_32S);
    b.squareBuffer = cv::Mat::zeros(largest.height + 2, largest.width + 9, CV_32S);
    b.step = int(b.sumBuffer.step1());
    cornerOffsets(cv::Rect(1, 1, m_window.width - 2, m_window.height - 2), b.step, b.norm);
    b.offsets.assign(m_features.size() * 12, 0);
    for (size_t f = 0; f < m_features.size(); ++f)
        for (int r = 0; r < 3; ++r)
            if (m_features[f].weight[r] != 0.0f || r < 2) cornerOffsets(m_features[f].rect[r], b.step, &b.offsets[f * 12 + r * 4]);
    if (!m_wide) return;
    b.packed.resize(m_stumps.size());
    for (size_t i = 0; i < m_stumps.size(); ++i) {
        const Stump& stump = m_stumps[i];
        const Feature& feature = m_features[size_t(stump.feature)];
        PackedStump& packed = b.packed[i];
        std::copy_n(&b.offsets[size_t(stump.feature) * 12], 12, packed.offsets);
        std::copy_n(feature.weight, 3, packed.weight);
        packed.threshold = stump.threshold;
        packed.left = stump.left;
        packed.right = stump.right;
    }
}

void HaarCascade::searchScale(const cv::Mat& image, float scale, SearchBuffers& s, std::vector<cv::Rect>& found) const {
    const cv::Size size = scaledSize(image.size(), scale);
    const cv::Size integralSize(size.width + 1, size.height + 1);
    cv::Mat scaled;
    // OpenCV's cascade search scales with the bit-exact bilinear resize.
    cv::resize(image, scaled, size, 1. / scale, 1. / scale, cv::INTER_LINEAR_EXACT);

    // Written into the top left of the shared buffers (columns beyond this scale's image hold an
    // earlier scale's values; only the padding lanes of the last four windows of a row read them).
    cv::Mat sum = s.sumBuffer(cv::Rect(cv::Point(0, 0), integralSize));
    cv::Mat square = s.squareBuffer(cv::Rect(cv::Point(0, 0), integralSize));
    cv::integral(scaled, sum, square, CV_32S, CV_32S);
    CV_Assert(sum.data == s.sumBuffer.data && square.data == s.squareBuffer.data);
    const int* const sumData = s.sumBuffer.ptr<int>();
    const int* const squareData = s.squareBuffer.ptr<int>();
    const cv::Rect normRect(1, 1, m_window.width - 2, m_window.height - 2);

    const double area = normRect.area();
    const int ystep = scale >= 2 ? 1 : 2;
    const cv::Size working(std::max(integralSize.width - m_window.width, 0),
                           std::max(integralSize.height - m_window.height, 0));
    const cv::Size windowSize(cvRound(m_window.width * scale), cvRound(m_window.height * scale));
    const int stageCount = int(m_stages.size());

    // One window, as OpenCV scores it: -1 for a flat window, -k when stage k rejects it, 1 when
    // every stage accepts it.
    const auto scoreAt = [&](int x, int y) -> int {
        const int* p = sumData + y * s.step + x;
        const int* q = squareData + y * s.step + x;
        const int valueSum = int(cornerSum(p, s.norm));
        const unsigned squareSum = cornerSum(q, s.norm);
        double nf = area * squareSum - double(valueSum) * valueSum;
        if (!(nf > 0.)) return -1;
        nf = std::sqrt(nf);
        const float norm = float(1. / nf);
        if (!(area * norm < 1e-1)) return -1;
        for (int k = 0; k < stageCount; ++k) {
            const Stage& stage = m_stages[size_t(k)];
            double total = 0;
            for (int i = stage.first; i < stage.first + stage.count; ++i) {
                const Stump& stump = m_stumps[size_t(i)];
                const Feature& feature = m_features[size_t(stump.feature)];
                const int* o = &s.offsets[size_t(stump.feature) * 12];
                float value = feature.weight[0] * float(int(cornerSum(p, o))) + feature.weight[1] * float(int(cornerSum(p, o + 4)));
                if (feature.weight[2] != 0.0f) value += feature.weight[2] * float(int(cornerSum(p, o + 8)));
                value = value * norm;
                total += double(value) < stump.threshold ? stump.left : stump.right;
            }
            if (total < stage.threshold) return -k;
        }
        return 1;
    };

    const auto report = [&](int x, int y) {
        found.push_back(cv::Rect(cvRound(x * scale), cvRound(y * scale), windowSize.width, windowSize.height));
    };

    if (ystep != 1) {
        for (int y = 0; y < working.height; y += ystep)
            for (int x = 0; x < working.width; x += ystep) {
                const int result = scoreAt(x, y);
                if (result > 0) report(x, y);
                if (result == 0) x += ystep;
            }
        return;
    }

    // Four neighbouring windows at a time. Per row: the normalisation and the first stage of
    // every window; then the walk that skips the window after one the first stage rejects;
    // then the remaining stages for the windows the walk reaches that passed the first stage,
    // eight at a time where the processor has AVX2.
    const int n = working.width;
    const int blocks = (n + 3) / 4;
    const int wideBlocks = (n + 7) / 8;
    std::vector<float> norms(size_t(wideBlocks) * 8);
    std::vector<uint8_t> state(size_t(blocks) * 4);  // 0 flat, 1 rejected by stage 0, 2 passed it
    std::vector<uint8_t> needed(size_t(wideBlocks) * 8);
    const __m128d areaV = _mm_set1_pd(area), zero = _mm_setzero_pd(), two32 = _mm_set1_pd(4294967296.0);
    const __m128d one = _mm_set1_pd(1.0), tenth = _mm_set1_pd(1e-1);

    // Adds stage k's stumps for the four windows at p; returns the 4-bit mask of windows it keeps.
    const auto stageKeeps = [&](const int* p, __m128 norm, int k) -> int {
        const Stage& stage = m_stages[size_t(k)];
        __m128d low = _mm_setzero_pd(), high = _mm_setzero_pd();
        for (int i = stage.first; i < stage.first + stage.count; ++i) {
            const Stump& stump = m_stumps[size_t(i)];
            const Feature& feature = m_features[size_t(stump.feature)];
            const int* o = &s.offsets[size_t(stump.feature) * 12];
            __m128 value = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(feature.weight[0]), _mm_cvtepi32_ps(cornerSum4(p, o))),
                                      _mm_mul_ps(_mm_set1_ps(feature.weight[1]), _mm_cvtepi32_ps(cornerSum4(p, o + 4))));
            if (feature.weight[2] != 0.0f)
                value = _mm_add_ps(value,
                                   _mm_mul_ps(_mm_set1_ps(feature.weight[2]), _mm_cvtepi32_ps(cornerSum4(p, o + 8))));
            value = _mm_mul_ps(value, norm);
            const __m128 below = _mm_cmplt_ps(value, _mm_set1_ps(stump.threshold));
            const __m128 leaf =
                _mm_or_ps(_mm_and_ps(below, _mm_set1_ps(stump.left)), _mm_andnot_ps(below, _mm_set1_ps(stump.right)));
            low = _mm_add_pd(low, _mm_cvtps_pd(leaf));
            high = _mm_add_pd(high, _mm_cvtps_pd(_mm_movehl_ps(leaf, leaf)));
        }
        const __m128d threshold = _mm_set1_pd(double(stage.threshold));
        const int rejected = _mm_movemask_pd(_mm_cmplt_pd(low, threshold)) | (_mm_movemask_pd(_mm_cmplt_pd(high, threshold)) << 2);
        return ~rejected & 0xF;
    };

    for (int y = 0; y < working.height; ++y) {
        const int* row = sumData + y * s.step;
        const int* squareRow = squareData + y * s.step;
        for (int b = 0; b < blocks; ++b) {
            const int x = 4 * b;
            const __m128i values = cornerSum4(row + x, s.norm);
            const __m128i squares = cornerSum4(squareRow + x, s.norm);
            __m128d sqLow = _mm_cvtepi32_pd(squares), sqHigh = _mm_cvtepi32_pd(_mm_shuffle_epi32(squares, 0xEE));
            sqLow = _mm_add_pd(sqLow, _mm_and_pd(_mm_cmplt_pd(sqLow, zero), two32));
            sqHigh = _mm_add_pd(sqHigh, _mm_and_pd(_mm_cmplt_pd(sqHigh, zero), two32));
            const __m128d vLow = _mm_cvtepi32_pd(values), vHigh = _mm_cvtepi32_pd(_mm_shuffle_epi32(values, 0xEE));
            const __m128d nfLow = _mm_sub_pd(_mm_mul_pd(areaV, sqLow), _mm_mul_pd(vLow, vLow));
            const __m128d nfHigh = _mm_sub_pd(_mm_mul_pd(areaV, sqHigh), _mm_mul_pd(vHigh, vHigh));
            const __m128 normLow = _mm_cvtpd_ps(_mm_div_pd(one, _mm_sqrt_pd(nfLow)));
            const __m128 normHigh = _mm_cvtpd_ps(_mm_div_pd(one, _mm_sqrt_pd(nfHigh)));
            const __m128 norm = _mm_movelh_ps(normLow, normHigh);
            const int positive = _mm_movemask_pd(_mm_cmpgt_pd(nfLow, zero)) | (_mm_movemask_pd(_mm_cmpgt_pd(nfHigh, zero)) << 2);
            const int contrasted =
                _mm_movemask_pd(_mm_cmplt_pd(_mm_mul_pd(areaV, _mm_cvtps_pd(normLow)), tenth)) |
                (_mm_movemask_pd(_mm_cmplt_pd(_mm_mul_pd(areaV, _mm_cvtps_pd(normHigh)), tenth)) << 2);
            const int valid = positive & contrasted;
            const int kept = valid ? stageKeeps(row + x, norm, 0) : 0;
            _mm_storeu_ps(&norms[size_t(x)], norm);
            for (int i = 0; i < 4; ++i)
                state[size_t(x + i)] = !(valid >> i & 1) ? 0 : (kept >> i & 1) ? 2 : 1;
        }
        std::fill(needed.begin(), needed.end(), uint8_t(0));
        bool any = false;
        for (int x = 0; x < n; ++x) {
            if (state[size_t(x)] == 1) {
                ++x;  // rejected by the first stage: the next window is skipped
            } else if (state[size_t(x)] == 2) {
                needed[size_t(x)] = 1;
                any = true;
            }
        }
        if (!any) continue;
        if (m_wide) {
            for (int b = 0; b < wideBlocks; ++b) {
                const int x = 8 * b;
                int alive = 0;
                for (int i = 0; i < 8; ++i) alive |= needed[size_t(x + i)] << i;
                for (int k = 1; k < stageCount && alive; ++k) {
                    const Stage& stage = m_stages[size_t(k)];
                    alive &= stageKeeps8(row + x, &norms[size_t(x)], &s.packed[size_t(stage.first)], stage.count,
                                         stage.threshold);
                }
                for (int i = 0; i < 8; ++i)
                    if (alive >> i & 1) report(x + i, y);
            }
            continue;
        }
        for (int b = 0; b < blocks; ++b) {
            const int x = 4 * b;
            int alive = needed[size_t(x)] | needed[size_t(x + 1)] << 1 | needed[size_t(x + 2)] << 2 | needed[size_t(x + 3)] << 3;
            if (!alive) continue;
            const __m128 norm = _mm_loadu_ps(&norms[size_t(x)]);
            for (int k = 1; k < stageCount && alive; ++k) alive &= stageKeeps(row + x, norm, k);
            for (int i = 0; i < 4; ++i)
                if (alive >> i & 1) report(x + i, y);
        }
    }
}

void HaarCascade::detectMultiScale(const cv::Mat& image, std::vector<cv::Rect>& objects, double scaleFactor,
                                   int minNeighbours, cv::Size minSize, cv::Size maxSize) const {
    CV_Assert(!empty() && image.type() == CV_8UC1 && scaleFactor > 1);
    objects.clear();
    const cv::Size imageSize = image.size();
    if (maxSize.height == 0 || maxSize.width == 0) maxSize = imageSize;
    if (imageSize.height < m_window.height || imageSize.width < m_window.width) return;

    // The scales: every power of the factor whose window fits the image, then those whose window
    // lies between the smallest and largest size (the nearest one when none does).
    std::vector<float> all, scales;
    for (double factor = 1;; factor *= scaleFactor) {
        const cv::Size window(cvRound(m_window.width * factor), cvRound(m_window.height * factor));
        if (window.width > imageSize.width || window.height > imageSize.height) break;
        all.push_back(float(factor));
    }
    for (float scale : all) {
        const cv::Size window(cvRound(m_window.width * scale), cvRound(m_window.height * scale));
        if (window.width > maxSize.width || window.height > maxSize.height) break;
        if (window.width < minSize.width || window.height < minSize.height) continue;
        scales.push_back(scale);
    }
    if (scales.empty() && !all.empty()) {
        size_t nearest = 0;
        double best = 0;
        for (size_t i = 0; i < all.size(); ++i) {
            const cv::Size window(cvRound(m_window.width * all[i]), cvRound(m_window.height * all[i]));
            const double d = (minSize.width - window.width) * (minSize.width - window.width) +
                             (minSize.height - window.height) * (minSize.height - window.height);
            if (i == 0 || best > d) best = d, nearest = i;
        }
        scales.push_back(all[nearest]);
    }
    if (!scales.empty()) {
        // The first scale is the smallest, so its image is the largest.
        const cv::Size largest = scaledSize(imageSize, scales.front());
        SearchBuffers buffers;
        prepareBuffers(cv::Size(largest.width + 1, largest.height + 1), buffers);
        for (float scale : scales) searchScale(image, scale, buffers, objects);
    }

    cv::groupRectangles(objects, minNeighbours, 0.2);
    // Kept where they overlap the image, clipped to it.
    const cv::Rect whole(cv::Point(0, 0), imageSize);
    std::vector<cv::Rect> clipped;
    for (const cv::Rect& r : objects) {
        const cv::Rect inside = r & whole;
        if (inside.area() > 0) clipped.push_back(inside);
    }
    objects.swap(clipped);
}

}  // namespace vela
