// Which pixels of the scaled photograph are background: a head-and-shoulders silhouette placed
// at the eyes, grown into neighbouring pixels of similar colour (and freely towards the left,
// right and top edges), reduced to the largest person blob and eroded by one pixel so that the
// person's edge stays out of the texture measure.
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "core/errors.h"
#include "core/pyramid.h"
#include "quality/background.h"

namespace vela {

namespace {

// Two pixels whose squared BGR distance is at most this belong together.
constexpr int kSimilarColourDistance = 16;

const cv::Point kNeighbours4[4] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};

bool similar(const cv::Vec3b& p, const cv::Vec3b& q) {
    const int b = p[0] - q[0], g = p[1] - q[1], r = p[2] - q[2];
    return b * b + g * g + r * r <= kSimilarColourDistance;
}

class Segmentation {
public:
    Segmentation(const cv::Mat& image, cv::Mat& mask) : m_image(image), m_mask(mask) {}

    bool inside(const cv::Point& p) const { return p.x >= 0 && p.y >= 0 && p.x < m_mask.cols && p.y < m_mask.rows; }
    bool isBackground(const cv::Point& p) const { return m_mask.at<uchar>(p) == kBackground; }
    const cv::Vec3b& colour(const cv::Point& p) const { return m_image.at<cv::Vec3b>(p); }

    // A pixel inside the image that is not yet background becomes background and a seed.
    void seed(const cv::Point& p) {
        if (!inside(p) || isBackground(p)) return;
        m_mask.at<uchar>(p) = kBackground;
        m_stack.push_back(p);
    }

    void seedExisting() {
        for (int y = 0; y < m_mask.rows; ++y)
            for (int x = 0; x < m_mask.cols; ++x)
                if (m_mask.at<uchar>(y, x) == kBackground) m_stack.emplace_back(x, y);
    }

    // Short runs along the top row and down the sides from both top corners of the image.
    void seedImageCorners() {
        const int columns = m_mask.cols, rows = m_mask.rows;
        const int k = std::min(rows, columns) / 5;
        for (int i = 1; i < k; ++i) {
            seed({i, 0});
            seed({0, i});
            seed({columns - 1 - i, 0});
            seed({columns - 1, i});
        }
    }

    // Two right triangles with legs of a quarter of the crop width, hanging into the crop
    // rectangle from its top corners: beside a head these are background.
    void seedCropCorners(const cv::Point& c1, const cv::Point& c2) {
        const cv::Point along = c2 - c1;
        const double length = std::sqrt(double(along.x) * along.x + double(along.y) * along.y);
        const int legs = roundEven(length) / 4;
        if (legs <= 0) return;
        const double reciprocal = 1.0 / length;
        const float ux = float(along.x * reciprocal), uy = float(along.y * reciprocal);
        for (int j = 0; j < legs; ++j) {
            for (int t = 0; t < legs - j; ++t) {
                const int ax = roundEven(float(j) * ux), ay = roundEven(float(j) * uy);
                const int dx = roundEven(float(-t) * uy), dy = roundEven(float(t) * ux);
                seed(c1 + cv::Point(ax + dx, ay + dy));
                seed(c2 + cv::Point(-ax + dx, -ay + dy));
            }
        }
    }

    // Grows the background into similar neighbours, and outwards in the left and right thirds
    // and upwards in the top quarter whatever the colour.
    void expand() {
        const int leftThird = m_mask.cols / 3, rightThird = 2 * m_mask.cols / 3, topQuarter = m_mask.rows / 4;
        while (!m_stack.empty()) {
            const cv::Point p = m_stack.back();
            m_stack.pop_back();
            for (const cv::Point& step : kNeighbours4) {
                const cv::Point n = p + step;
                if (!inside(n) || isBackground(n)) continue;
                const bool outwards = (p.x < leftThird && step.x < 0) || (p.x > rightThird && step.x > 0) ||
                                      (p.y < topQuarter && step.y < 0);
                if (!outwards && !similar(colour(p), colour(n))) continue;
                m_mask.at<uchar>(n) = kBackground;
                m_stack.push_back(n);
            }
        }
    }

    // Clothing of the background's colour along the bottom edge: flooded from the two bottom
    // corners, and kept only when the flood took the whole bottom row.
    void rescueBottomRow() {
        const int bottom = m_mask.rows - 1;
        if (rowHasBackground(bottom)) return;
        std::vector<cv::Point> stack = {{0, bottom}, {m_mask.cols - 1, bottom}}, flooded;
        while (!stack.empty()) {
            const cv::Point p = stack.back();
            stack.pop_back();
            flooded.push_back(p);
            for (const cv::Point& step : kNeighbours4) {
                const cv::Point n = p + step;
                if (!inside(n) || isBackground(n) || !similar(colour(p), colour(n))) continue;
                m_mask.at<uchar>(n) = kBackground;
                stack.push_back(n);
            }
        }
        if (rowIsBackground(bottom)) return;
        for (const cv::Point& p : flooded) m_mask.at<uchar>(p) = kPerson;
    }

    // Only the largest 4-connected person blob stays person (the first one found on a tie).
    void keepLargestPerson() {
        cv::Mat labels(m_mask.size(), CV_32SC1, cv::Scalar(-1));
        std::vector<std::vector<cv::Point>> blobs;
        size_t largest = 0;
        for (int y = 0; y < m_mask.rows; ++y) {
            for (int x = 0; x < m_mask.cols; ++x) {
                if (m_mask.at<uchar>(y, x) != kPerson || labels.at<int>(y, x) >= 0) continue;
                blobs.push_back(floodPerson(cv::Point(x, y), int(blobs.size()), labels));
                if (blobs.back().size() > blobs[largest].size()) largest = blobs.size() - 1;
            }
        }
        for (size_t i = 0; i < blobs.size(); ++i)
            if (i != largest)
                for (const cv::Point& p : blobs[i]) m_mask.at<uchar>(p) = kBackground;
    }

private:
    bool rowHasBackground(int y) const { return cv::countNonZero(m_mask.row(y) == kBackground) > 0; }
    bool rowIsBackground(int y) const { return cv::countNonZero(m_mask.row(y) == kBackground) == m_mask.cols; }

    std::vector<cv::Point> floodPerson(const cv::Point& start, int label, cv::Mat& labels) const {
        std::vector<cv::Point> blob = {start}, stack = {start};
        labels.at<int>(start) = label;
        while (!stack.empty()) {
            const cv::Point p = stack.back();
            stack.pop_back();
            for (const cv::Point& step : kNeighbours4) {
                const cv::Point n = p + step;
                if (!inside(n) || m_mask.at<uchar>(n) != kPerson || labels.at<int>(n) >= 0) continue;
                labels.at<int>(n) = label;
                blob.push_back(n);
                stack.push_back(n);
            }
        }
        return blob;
    }

    const cv::Mat& m_image;
    cv::Mat& m_mask;
    std::vector<cv::Point> m_stack;
};

}  // namespace

void refineBackground(const CBackgroundCheck& check, const cv::Mat& image, cv::Mat& mask) {
    VL_ASSERT(image.type() == CV_8UC3 && mask.type() == CV_8UC1 && image.size() == mask.size());
    Segmentation segmentation(image, mask);
    segmentation.seedExisting();
    segmentation.seedImageCorners();
    if (check.m_cropCorners.size() >= 2) segmentation.seedCropCorners(check.m_cropCorners[0], check.m_cropCorners[1]);
    segmentation.expand();
    segmentation.rescueBottomRow();
    segmentation.keepLargestPerson();
}

cv::Mat CBackgroundCheck::backgroundMask() const {
    // The silhouette moved so its eye midpoint lies on the eyes; whatever it does not cover is
    // background.
    const int tx = roundEven(0.5 * (m_scaledEyeA.x + m_scaledEyeB.x)) - kSilhouetteEyeMidX;
    const int ty = roundEven(0.5 * (m_scaledEyeA.y + m_scaledEyeB.y)) - kSilhouetteEyeMidY;
    const cv::Mat placement = (cv::Mat_<double>(2, 3) << 1, 0, tx, 0, 1, ty);
    cv::Mat mask;
    warpAntialiased(m_silhouette, mask, placement, m_scaledImage.size(), cv::INTER_LINEAR, cv::Scalar(kBackground));
    refineBackground(*this, m_scaledImage, mask);
    cv::Mat eroded;
    cv::erode(mask, eroded, cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3)), cv::Point(-1, -1), 1,
              cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    return eroded;
}

}  // namespace vela
