#include "measure/measures.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "crop/face_crop.h"
#include "detect/face_location.h"
#include "measure/mouth_open.h"
#include "measure/smile_net.h"

namespace vela {

namespace {

float distance(cv::Point2f a, cv::Point2f b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The image's left and right eye of the measures, whatever the record's order.
std::pair<cv::Point2f, cv::Point2f> leftRightEyes(const FaceMeasures& m) {
    return m.eyeA.x <= m.eyeB.x ? std::make_pair(m.eyeA, m.eyeB) : std::make_pair(m.eyeB, m.eyeA);
}

cv::Rect largestFace(const std::vector<cv::Rect>& faces) {
    return *std::max_element(faces.begin(), faces.end(),
                             [](const cv::Rect& a, const cv::Rect& b) { return a.area() < b.area(); });
}

// The box the landmark model starts from: the eye box where it usually lies in the face the
// analysis found, or the eye box of the eyes given.
cv::Rect2f landmarkStartBox(const FaceMeasures& m, const AnalysisResults& results) {
    if (m.eyesGiven || results.m_faceRect.area() <= 0) {
        const auto eyes = leftRightEyes(m);
        return landmarkBoxFromEyes(eyes.first, eyes.second);
    }
    return landmarkBoxFromFace(cv::Rect2f(results.m_faceRect));
}

// Channel differences of a pixel that every average of such pixels keeps above the colour
// limit of isGreyscale (6), whatever the rounding: bit 0 blue - green >= 8, bit 1 green - blue
// >= 8, bit 2 green - red >= 8, bit 3 red - green >= 8.
inline int strongColour(const uchar* bgr) {
    const int blueGreen = int(bgr[0]) - int(bgr[1]), greenRed = int(bgr[1]) - int(bgr[2]);
    return int(blueGreen >= 8) | int(blueGreen <= -8) << 1 | int(greenRed >= 8) << 2 | int(greenRed <= -8) << 3;
}

// ensures: true only when more than `limit` pixels of the area reduction of `image` by `scale`
// to `small` (cv::resize's size for it) are coloured in isGreyscale's sense; it counts the reduced pixels whose whole source area
// (widened by a pixel on each side) shares one strong colour difference, and stops as soon as
// there are enough. A photograph with colour answers after a few rows, without the reduction.
bool surelyColoured(const cv::Mat& image, double scale, cv::Size small, size_t limit) {
    // Source pixels per reduced pixel, as the reduction steps through them.
    const double sx = 1.0 / scale, sy = sx;
    std::vector<int> first(size_t(small.width)), last(size_t(small.width));
    for (int x = 0; x < small.width; ++x) {
        first[size_t(x)] = std::max(0, int(std::floor(x * sx)) - 1);
        last[size_t(x)] = std::min(image.cols - 1, int(std::floor((x + 1) * sx)) + 1);
    }
    std::vector<uchar> columns(size_t(image.cols));
    size_t coloured = 0;
    for (int y = 0; y < small.height; ++y) {
        const int top = std::max(0, int(std::floor(y * sy)) - 1);
        const int bottom = std::min(image.rows - 1, int(std::floor((y + 1) * sy)) + 1);
        std::fill(columns.begin(), columns.end(), uchar(15));
        for (int row = top; row <= bottom; ++row) {
            const uchar* pixel = image.ptr<uchar>(row);
            for (int x = 0; x < image.cols; ++x) columns[size_t(x)] &= uchar(strongColour(pixel + 3 * x));
        }
        for (int x = 0; x < small.width; ++x) {
            int shared = 15;
            for (int c = first[size_t(x)]; c <= last[size_t(x)] && shared; ++c) shared &= columns[size_t(c)];
            if (shared && ++coloured > limit) return true;
        }
    }
    return false;
}

}  // namespace

bool isGreyscale(const cv::Mat& image, bool quickCount) {
    CV_Assert(image.type() == CV_8UC3);
    if (image.empty()) return false;
    // Averaging to a small copy keeps grey grey and lets JPEG's colour noise cancel out.
    cv::Mat small = image;
    const double scale = 256.0 / std::max(image.cols, image.rows);
    if (scale < 1) {
        // The size cv::resize gives for this factor.
        const cv::Size smallSize(cvRound(image.cols * scale), cvRound(image.rows * scale));
        if (quickCount && surelyColoured(image, scale, smallSize, size_t(smallSize.area()) / 1000)) return false;
        cv::resize(image, small, cv::Size(), scale, scale, cv::INTER_AREA);
    }
    std::vector<cv::Mat> bgr;
    cv::split(small, bgr);
    cv::Mat blueGreen, greenRed;
    cv::absdiff(bgr[0], bgr[1], blueGreen);
    cv::absdiff(bgr[1], bgr[2], greenRed);
    const cv::Mat coloured = cv::max(blueGreen, greenRed) > 6;
    return size_t(cv::countNonZero(coloured)) <= small.total() / 1000;
}

cv::Point2f portraitPosition(cv::Point2f eyeLeft, cv::Point2f eyeRight, cv::Point2f point) {
    std::vector<cv::Point2f> corners;
    faceCropCorners(eyeLeft, eyeRight, corners);
    const cv::Point2f across = corners[1] - corners[0], down = corners[3] - corners[0];
    const cv::Point2f offset = point - corners[0];
    return {offset.dot(across) / across.dot(across), offset.dot(down) / down.dot(down)};
}

void measureFromLandmarks(const cv::Mat& photograph, const Landmarks& points, FaceMeasures& m) {
    m.hasLandmarks = true;
    m.landmarks = points;
    const auto centres = eyeCentres(points);  // image's left, image's right
    const Openness open = openness(points);
    // Eye A keeps the record's side: nearer the record's eye A (given eyes keep the caller's order).
    const cv::Point2f recordA(float(m.record.eyeAX), float(m.record.eyeAY));
    const bool aIsRight = !m.hasRecord || distance(centres[1], recordA) <= distance(centres[0], recordA);
    m.eyeA = aIsRight ? centres[1] : centres[0];
    m.eyeB = aIsRight ? centres[0] : centres[1];
    m.eyeOpennessA = float(aIsRight ? open.eyeRight : open.eyeLeft);
    m.eyeOpennessB = float(aIsRight ? open.eyeLeft : open.eyeRight);
    m.mouthOpenness = float(open.mouth);
    m.eyeDistance = distance(centres[0], centres[1]);
    m.hasEyes = true;

    HeadAngles angles;
    m.hasAngles = headAngles(photograph, points, angles);
    if (m.hasAngles) m.angles = angles;

    if (m.eyeDistance >= 1) {
        const cv::Point2f jawMiddle = (points[0] + points[16]) * 0.5f;
        const cv::Point2f centre = portraitPosition(centres[0], centres[1], jawMiddle);
        m.frame.faceCentreX = centre.x;
        m.frame.chinY = portraitPosition(centres[0], centres[1], points[8]).y;
        m.frame.faceWidth = distance(points[0], points[16]) / (4 * m.eyeDistance);  // the portrait is 4 eye distances wide
        m.hasFrame = true;
    }
}

void measureAtEyes(const cv::Mat& bgr, FaceMeasures& m) {
    CV_Assert(m.hasEyes && distance(m.eyeA, m.eyeB) >= 1);
    const auto eyes = leftRightEyes(m);
    if (!m.greyscale) {
        m.skinTone = measureSkinTone(bgr, eyes.first, eyes.second);
        m.hasSkinTone = true;
    }
    if (hasSmileNet()) {
        m.smile = smileNetScore(smileNetCut(bgr, eyes.first, eyes.second));
        m.hasSmile = true;
    }
    if (m.hasLandmarks && hasMouthNet() && distance(eyes.first, eyes.second) >= 1) {
        m.mouthOpen = mouthOpenScore(bgr, m.landmarks);
        m.hasMouthOpen = true;
    }
}

int32_t measureFace(ImageSource& source, const FacePointHints& hints, RecordWriter writeRecord, FaceMeasures& out,
                    FaceDrawing* drawing) {
    AnalysisContext context;
    context.m_keepBackgroundMask = drawing != nullptr;
    int code = analyse(source, context, &hints);
    if (code != ANALYSE_DONE && code != ANALYSE_NO_FACE) return VELA_ERROR;
    const cv::Mat original = context.m_image;

    FaceMeasures m;
    m.imageSize = original.size();
    m.greyscale = isGreyscale(original);
    m.eyesGiven = hints.eyeA != cv::Point() && hints.eyeB != cv::Point();

    // A small face is analysed again, enlarged: the eye and mouth search and the checks were
    // made for faces of the usual size (docs/requirements.md, "Small faces").
    std::vector<cv::Rect> located;
    float eyeDistance = context.m_results.m_eyeDistance;
    if (code == ANALYSE_NO_FACE) {
        locateAllFaces(original, located);
        eyeDistance = located.empty() ? 0 : kEyeDistancePerFaceWidth * float(largestFace(located).width);
    }
    // Faces in the photograph as the analysis counted them: the enlarged copy can show the face
    // detector a face-like pattern that the photograph at its own size does not.
    const int32_t photographFaceCount = code == ANALYSE_DONE ? context.m_faceCount : 0;
    float scale = 1;  // enlarged image pixels per photograph pixel
    if (eyeDistance > 0 && eyeDistance < kEnlargeBelowEyeDistancePx) {
        const float factor = std::min(kMaxEnlargement, kEnlargedEyeDistancePx / eyeDistance);
        cv::Mat enlarged;
        cv::resize(original, enlarged, cv::Size(), factor, factor, cv::INTER_CUBIC);
        ImageSource enlargedSource(enlarged);
        FacePointHints enlargedHints;
        enlargedHints.eyeA = cv::Point(cvRound(hints.eyeA.x * factor), cvRound(hints.eyeA.y * factor));
        enlargedHints.eyeB = cv::Point(cvRound(hints.eyeB.x * factor), cvRound(hints.eyeB.y * factor));
        AnalysisContext enlargedContext;
        enlargedContext.m_keepBackgroundMask = drawing != nullptr;
        if (analyse(enlargedSource, enlargedContext, &enlargedHints) == ANALYSE_DONE) {
            context = enlargedContext;
            if (photographFaceCount > 0) context.m_faceCount = photographFaceCount;
            code = ANALYSE_DONE;
            scale = factor;
        }
    }

    if (code == ANALYSE_NO_FACE) {
        // Face location may still find a face too small for the analysis.
        m.analysisStatus = VELA_NO_FACE;
        if (!located.empty()) {
            m.hasFaceBox = true;
            m.faceBox = largestFace(located);
            m.hasEyes = true;
            m.eyeDistance = eyeDistance;
        }
        out = m;
        return VELA_NO_FACE;
    }

    const AnalysisResults& results = context.m_results;
    m.analysisStatus = VELA_OK;
    m.hasRecord = true;
    writeRecord(context, m.record);
    const auto back = [scale](int32_t v) { return int32_t(cvRound(v / scale)); };
    m.record.eyeAX = back(m.record.eyeAX), m.record.eyeAY = back(m.record.eyeAY);
    m.record.eyeBX = back(m.record.eyeBX), m.record.eyeBY = back(m.record.eyeBY);
    m.record.mouthX = back(m.record.mouthX), m.record.mouthY = back(m.record.mouthY);
    m.hasFaceBox = results.m_faceRect.area() > 0;
    m.faceBox = cv::Rect(back(results.m_faceRect.x), back(results.m_faceRect.y), back(results.m_faceRect.width),
                         back(results.m_faceRect.height));
    m.hasScores = true;
    m.scores = {results.m_skinColourScore, results.m_faceTextureScore, results.m_cropOutsideRatio,
                results.m_contrastGain, results.m_contrastOffset};
    // The eyes at the analysed scale, to start the landmarks from; then in photograph pixels.
    m.eyeA = cv::Point2f(results.m_eyeA);
    m.eyeB = cv::Point2f(results.m_eyeB);
    m.hasEyes = m.eyeA != cv::Point2f() || m.eyeB != cv::Point2f();
    Landmarks points;
    const bool landmarks = m.hasEyes && distance(m.eyeA, m.eyeB) >= 1 &&
                           locateLandmarks(context.m_image, landmarkStartBox(m, results), points);
    m.eyeA /= scale;
    m.eyeB /= scale;
    m.eyeDistance = m.hasEyes ? distance(m.eyeA, m.eyeB) : 0;
    if (landmarks) {
        for (cv::Point2f& p : points) p /= scale;
        measureFromLandmarks(original, points, m);
    }
    if (m.hasEyes && m.eyeDistance >= 1) measureAtEyes(original, m);
    if (drawing) {
        drawing->faceBox = m.faceBox;
        drawing->midFace = cv::Point(back(results.m_midFacePoint.x), back(results.m_midFacePoint.y));
        drawing->backgroundMask = context.m_backgroundMask;
        if (scale != 1 && !drawing->backgroundMask.empty())
            cv::resize(context.m_backgroundMask, drawing->backgroundMask, m.imageSize, 0, 0, cv::INTER_NEAREST);
    }
    out = m;
    return VELA_OK;
}

}  // namespace vela
