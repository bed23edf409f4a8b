/*
 * Locates both eyes and a mid-face point inside a face box. The box is resampled to two square
 * crops and labelled. Network-scored windows, weighted by Gaussian priors, form a mid-face map and
 * an eye map. Peaks of both maps are split into left and right eye candidates and combined into
 * the best-balanced triple, and a single missing point is estimated from the other two.
 * CEyeVerifier::locate runs this chain, caches the priors and scales the crop points back to image
 * pixels. verify copies the results into FaceGeometry, checks eye patches when glasses were
 * flagged, and sets the eye flags.
 */
#include "detect/eye_location.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "core/errors.h"
#include "core/pyramid.h"
#include "features/hog_ex.h"
#include "models/model_store.h"

namespace vela {

namespace {

// The 216 map's positions scaled to the 269 crop.
constexpr double kMidFaceToEyeCrop = 269.0 / 216.0;
// An eye candidate lies in the left list when its x is below the crop's middle.
constexpr int kCropHalf = kEyeCropSize / 2;
// Mid-face seeds are taken only where the prior is above this.
constexpr double kMidFaceSeedPrior = 0.02;

// Rounded with ties to even: (108, 140) becomes (134, 174), since 108 x 269 / 216 is exactly
// 134.5.
cv::Point midFaceToEyeCrop(cv::Point p) {
    return {roundEven(p.x * kMidFaceToEyeCrop), roundEven(p.y * kMidFaceToEyeCrop)};
}

}  // namespace

cv::Mat resampledFace(const ImageSource& source, const cv::Rect& faceBox, int side) {
    cv::Rect region = faceBox;
    cv::Size size(side, side);
    cv::Mat crop;
    cropResized(source, region, crop, size);
    // Grey sources become BGR, so labelling and patch features always see three channels.
    if (crop.channels() == 1) cv::cvtColor(crop, crop, cv::COLOR_GRAY2BGR);
    return crop;
}

CLBP::LBPDescriptor eyeWindowDescriptor() { return CLBP::LBPDescriptor({60, 30}, {12, 10}, {12, 10}); }

CLBP::LBPDescriptor midFaceWindowDescriptor() { return CLBP::LBPDescriptor({60, 30}, {15, 10}, {15, 10}); }

// Separable and unnormalised: each value is a row factor times a column factor, 1 at an integer
// centre. One sigma away along one axis gives exp(-0.5), about 0.61.
cv::Mat gaussianWindow(cv::Size size, cv::Point2f centre, cv::Point2f sigma) {
    auto factors = [](int n, float c, float s) {
        cv::Mat f(1, n, CV_32F);
        const float twoSigmaSq = 2.0f * s * s;
        for (int i = 0; i < n; ++i) {
            const float d = static_cast<float>(i) - c;
            f.at<float>(0, i) = std::exp(-(d * d) / twoSigmaSq);
        }
        return f;
    };
    const cv::Mat fx = factors(size.width, centre.x, sigma.x);
    const cv::Mat fy = factors(size.height, centre.y, sigma.y);
    cv::Mat window(size, CV_32F);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) window.at<float>(y, x) = fy.at<float>(0, y) * fx.at<float>(0, x);
    return window;
}

cv::Mat midFacePrior() {
    return gaussianWindow({kMidFaceCropSize, kMidFaceCropSize}, {108.0f, 139.968f}, {38.88f, 38.88f});
}

cv::Mat eyePrior() {
    cv::Mat prior = cv::Mat::zeros(kEyeCropSize, kEyeCropSize, CV_32F);
    const cv::Mat window = gaussianWindow({96, 146}, {48.0f, 73.0f}, {48.42f, 48.42f});
    // Two identical windows, one per eye half, centred at crop points (84, 104) and (184, 104).
    // The prior is 0 everywhere else, so eyeMap can put no weight there.
    for (const cv::Rect& r : {cv::Rect(36, 31, 96, 146), cv::Rect(136, 31, 96, 146)}) window.copyTo(prior(r));
    return prior;
}

cv::Mat eyeRegionLabels(const cv::Mat& faceCrop, bool rightRegion) {
    VL_ASSERT(faceCrop.rows == kEyeCropSize && faceCrop.cols == kEyeCropSize);
    const int left = rightRegion ? kRightEyeRegionLeft : 0;
    const cv::Mat region = faceCrop(cv::Rect(left, kEyeRegionTop, kEyeRegionWidth, kEyeRegionHeight));
    // The right region is mirrored so that one network labels and scores both eyes in the same
    // orientation.
    if (!rightRegion) return cropLabels(region);
    cv::Mat mirrored;
    cv::flip(region, mirrored, 1);
    return cropLabels(mirrored);
}

cv::Mat cropLabels(const cv::Mat& crop) {
    CLBP::LBPDescriptor labeller = eyeWindowDescriptor();
    labeller.setImage(crop);
    // Every crop is labelled with the eye window descriptor's settings, the mid-face crop
    // included.
    return labeller.m_lbpImage;
}

cv::Point eyeWindowCentre(cv::Point position, bool rightRegion) {
    // Undoes the mirroring. A window at x in the flipped region has its centre at x +
    // kEyeWindowCentreX, which is column kEyeRegionWidth - 1 minus that in the unflipped region.
    const int x = rightRegion ? kRightEyeRegionLeft + kEyeRegionWidth - 1 - kEyeWindowCentreX - position.x
                              : position.x + kEyeWindowCentreX;
    return {x, position.y + kEyeWindowCentreY};
}

cv::Mat eyePatchFeatures(const cv::Mat& faceCrop, cv::Point eye, bool mirrored) {
    // The patch must lie inside the crop or the OpenCV region check fails. The right eye's patch
    // is flipped to match the left.
    const cv::Mat patch =
        faceCrop(cv::Rect(eye - cv::Point(kEyePatchSize.width / 2, kEyePatchSize.height / 2), kEyePatchSize));
    cv::Mat flipped;
    if (mirrored) cv::flip(patch, flipped, 1);
    cv::Mat row = hogRow(patchHogDescriptor(kEyePatchSize), mirrored ? flipped : patch);
    VL_ASSERT(row.cols == kEyePatchFeatureCount);
    return row;
}

float eyeConfidence(float weight) {
    // Linear in the weight and clamped to 0..1: a weight of 2 or less gives 0, 5 gives 0.5, and 8
    // or more gives 1.
    const float c = weight * 0.16666667f - 0.33333334f;
    return std::min(std::max(c, 0.0f), 1.0f);
}

float tripleScore(const MAP_PEAK& left, const MAP_PEAK& right, const MAP_PEAK& midFace) {
    const cv::Point l = left.best - midFace.best;
    const cv::Point r = right.best - midFace.best;
    const int a = l.x * l.x + l.y * l.y;
    const int b = r.x * r.x + r.y * r.y;
    const float balance = static_cast<float>(std::sqrt(static_cast<double>(a) * b));
    // 2 sqrt(ab) / (a + b) is at most 1, and it equals 1 when both eyes are equally far from the
    // mid-face point, so lopsided triples lose weight. Squared distances 100 and 400 give 2 x 200
    // / 500 = 0.8.
    return (left.weight + right.weight + midFace.weight) * balance * 2.0f / static_cast<float>(a + b);
}

TripleChoice chooseTriple(const std::vector<MAP_PEAK>& left, const std::vector<MAP_PEAK>& right,
                          const std::vector<MAP_PEAK>& midFace) {
    TripleChoice choice;
    if (!left.empty()) choice.left = 0;
    if (!right.empty()) choice.right = 0;
    if (!midFace.empty()) choice.midFace = 0;
    // If any list is empty there is nothing to score, and each non-empty list keeps its first
    // peak.
    if (left.empty() || right.empty() || midFace.empty()) return choice;
    float best = 0;
    for (size_t l = 0; l < left.size(); ++l)
        for (size_t r = 0; r < right.size(); ++r)
            for (size_t c = 0; c < midFace.size(); ++c) {
                const float score = tripleScore(left[l], right[r], midFace[c]);
                // Strictly greater, so ties keep the earliest triple, and when no score exceeds 0
                // the first peaks (0, 0, 0) stay chosen.
                if (score > best) {
                    best = score;
                    choice = {static_cast<int>(l), static_cast<int>(r), static_cast<int>(c)};
                }
            }
    return choice;
}

cv::Point estimateMissingEye(cv::Point midFacePoint, bool rightEyeKnown, cv::Point knownEye) {
    const float t = rightEyeKnown ? 0.5f : -0.5f;
    const float k = static_cast<float>(kMidFaceDrop);
    const cv::Point2f c(midFacePoint), e(knownEye);
    const cv::Point2f toEye = e - c;
    // A template with eye distance 1: eyes at (+-0.5, 0), the mid-face point kMidFaceDrop below
    // their middle, and a third point off the known eye at a right angle. The image triangle is
    // built the same way. The missing eye is template point (-t, 0), the known eye mirrored across
    // the face axis, and with y 0 only the first column and the translation count.
    const cv::Point2f templatePoints[3] = {{0.0f, k}, {t, 0.0f}, {t + k, t}};
    const cv::Point2f imagePoints[3] = {c, e, e + cv::Point2f(-toEye.y, toEye.x)};
    const cv::Mat m = cv::getAffineTransform(templatePoints, imagePoints);
    const double tx = -t;
    const float x = static_cast<float>(m.at<double>(0, 0) * tx + m.at<double>(0, 2));
    const float y = static_cast<float>(m.at<double>(1, 0) * tx + m.at<double>(1, 2));
    return {roundEven(x), roundEven(y)};
}

cv::Point estimateMidFacePoint(cv::Point leftEye, cv::Point rightEye) {
    // The eye midpoint plus kMidFaceDrop times the eye vector turned a quarter turn, downward for
    // level eyes with L on the left; both terms are rounded separately. Eyes at (100, 100) and
    // (200, 100) give (150, 100 + round(100 kMidFaceDrop)).
    return {roundEven(0.5 * (leftEye.x + rightEye.x)) + roundEven(kMidFaceDrop * (leftEye.y - rightEye.y)),
            roundEven(0.5 * (leftEye.y + rightEye.y)) + roundEven(kMidFaceDrop * (rightEye.x - leftEye.x))};
}

EyePoints chooseEyePoints(const cv::Mat& eyeMap, const cv::Mat& midFaceMap) {
    std::vector<MAP_PEAK> left, right;
    // Eye peaks split at the crop's middle column. Mid-face peaks are first scaled into eye-crop
    // coordinates so the triple distances compare.
    for (const MAP_PEAK& p : findMapPeaks(eyeMap)) (p.best.x < kCropHalf ? left : right).push_back(p);
    std::vector<MAP_PEAK> midFace = findMapPeaks(midFaceMap);
    for (MAP_PEAK& p : midFace) p.best = midFaceToEyeCrop(p.best);
    const TripleChoice choice = chooseTriple(left, right, midFace);

    EyePoints points;
    if (choice.left >= 0) {
        points.leftConfidence = eyeConfidence(left[choice.left].weight);
        // A chosen peak counts as found only when its weight exceeds 2, where its confidence turns
        // positive.
        points.leftFound = points.leftConfidence > 0;
        if (points.leftFound) points.leftEye = left[choice.left].best;
    }
    if (choice.right >= 0) {
        points.rightConfidence = eyeConfidence(right[choice.right].weight);
        points.rightFound = points.rightConfidence > 0;
        if (points.rightFound) points.rightEye = right[choice.right].best;
    }
    // Taken over both sides even when one side had no candidate, which then contributes its
    // default.
    points.minConfidence = std::min(points.leftConfidence, points.rightConfidence);
    if (choice.midFace >= 0) {
        points.midFacePoint = midFace[choice.midFace].best;
        points.midFaceFound = true;
    }

    // With exactly two of the three points the third follows from the face template; an
    // estimate outside the plausible part of the crop leaves the default.
    if (points.leftFound + points.rightFound + points.midFaceFound != 2) return points;
    const int size = kEyeCropSize;
    if (!points.leftFound) {
        const cv::Point p = estimateMissingEye(points.midFacePoint, true, points.rightEye);
        // An estimate must keep 32 pixels from the sides of its half and 16 from the top and
        // bottom. Otherwise the point keeps its default and stays not found.
        if (p.x >= 32 && p.x < kCropHalf - 32 && p.y >= 16 && p.y < size - 16) points.leftEye = p;
    } else if (!points.rightFound) {
        const cv::Point p = estimateMissingEye(points.midFacePoint, false, points.leftEye);
        if (p.x >= kCropHalf + 32 && p.x < 2 * kCropHalf - 32 && p.y >= 16 && p.y < size - 16) points.rightEye = p;
    } else {
        const cv::Point p = estimateMidFacePoint(points.leftEye, points.rightEye);
        if (p.x >= 32 && p.x < size - 32 && p.y >= 32 && p.y < size) points.midFacePoint = p;
    }
    return points;
}

cv::Point cropPointToImage(cv::Point cropPoint, const cv::Rect& faceBox) {
    const double scale = faceBox.width / static_cast<double>(kEyeCropSize);
    // One scale, taken from the box width, serves both axes, so the mapping is exact only for a
    // square box. A crop point (50, 60) in a box twice the crop size lands at (x + 100, y + 120).
    return {faceBox.x + roundEven(cropPoint.x * scale), faceBox.y + roundEven(cropPoint.y * scale)};
}

void setEyeFlags(float leftConfidence, float rightConfidence, bool glassesEyeHit, FaceGeometry& results) {
    // Flags are only added here. Either confidence under 0.5 marks the features as not found and
    // the eyes as unreliable; a glasses hit marks only the eyes as unreliable.
    if (rightConfidence < 0.5f || leftConfidence < 0.5f) {
        results.m_flagsC |= FC_FEATURE_NOT_FOUND;
        results.m_flagsA |= FA_EYES_UNRELIABLE;
    }
    if (glassesEyeHit) results.m_flagsA |= FA_EYES_UNRELIABLE;
}

const EyeNetworks& eyeNetworks() {
    static ProcessModel<EyeNetworks> networks(eyeMutex, [](EyeNetworks& n) {
        // Both networks are filled from embedded text, and this static is shared by every verifier
        // built with the default constructor.
        loadNetworkFromText(n.eyeWindow, embeddedModel("eye_window"));
        loadNetworkFromText(n.midFace, embeddedModel("mid_face"));
    });
    return networks.get();
}

bool eyePatchHidesEye(const cv::Mat& features) {
    static SharedSvm classifier("eye_patch");
    return classifier.machine().predict(features) == 1.0f;
}

std::vector<WindowScore> midFaceWindowScores(const cv::Mat& labels, const cv::Mat& prior, const NN_Main& network) {
    VL_ASSERT(labels.rows == kMidFaceCropSize && labels.cols == kMidFaceCropSize && prior.size() == labels.size());
    const CLBP::LBPDescriptor descriptor = midFaceWindowDescriptor();
    WindowScorer score(descriptor, labels, network);
    std::vector<cv::Point> seeds;
    for (const cv::Point& p : seedGrid(0, kMidFaceWindowArea.width, 0, kMidFaceWindowArea.height, 4))
        if (static_cast<double>(prior.at<float>(p.y + kMidFaceMapOffset, p.x + kMidFaceMapOffset)) > kMidFaceSeedPrior)
            seeds.push_back(p);
    std::vector<WindowScore> scores;
    exploreWindows(kMidFaceWindowArea, 0, seeds, kNeighbours4, 4, 2, [&](cv::Point p) {
        scores.push_back({p, score(p)});
        // Every scored window is recorded, negative ones too; the return value reports whether
        // this one scored above 0.
        return scores.back().output > 0;
    });
    return scores;
}

cv::Mat midFaceMap(const std::vector<WindowScore>& scores, const cv::Mat& prior) {
    cv::Mat map = cv::Mat::zeros(prior.size(), CV_32F);
    for (const WindowScore& s : scores) {
        const cv::Point at(s.position.x + kMidFaceMapOffset, s.position.y + kMidFaceMapOffset);
        // An output of -1 gives 0 and an output of 1 gives the full prior. Positions that were
        // never scored stay 0.
        map.at<float>(at) = (s.output + 1.0f) * prior.at<float>(at) * 0.5f;
    }
    const cv::Mat kernel = (cv::Mat_<float>(1, 3) << 0.5f, 1.0f, 0.5f);
    // The unnormalised [0.5, 1, 0.5] kernel, applied both ways, keeps an isolated value at its
    // centre and puts half of it on edge neighbours and a quarter on corners.
    cv::sepFilter2D(map, map, CV_32F, kernel, kernel.t(), cv::Point(-1, -1), 0, cv::BORDER_DEFAULT);
    return map;
}

std::vector<cv::Point> acceptedEyeWindows(const cv::Mat& regionLabels, const NN_Main& network) {
    const CLBP::LBPDescriptor descriptor = eyeWindowDescriptor();
    WindowScorer score(descriptor, regionLabels, network);
    std::vector<cv::Point> accepted;
    exploreWindows(kEyeWindowArea, 0, seedGrid(0, kEyeWindowArea.width, 0, kEyeWindowArea.height, 4), kNeighbours8,
                   8, 1, [&](cv::Point p) {
                       // Written as !(score > 0) so that a NaN score is rejected too.
                       if (!(score(p) > 0)) return false;
                       accepted.push_back(p);
                       return true;
                   });
    return accepted;
}

cv::Mat eyeMap(const cv::Mat& faceCrop, const cv::Mat& prior, const NN_Main& network) {
    VL_ASSERT(faceCrop.rows == kEyeCropSize && faceCrop.cols == kEyeCropSize && prior.size() == faceCrop.size());
    cv::Mat hits = cv::Mat::zeros(faceCrop.size(), CV_8UC1);
    for (bool rightRegion : {false, true})
        for (const cv::Point& p : acceptedEyeWindows(eyeRegionLabels(faceCrop, rightRegion), network))
            hits.at<uchar>(eyeWindowCentre(p, rightRegion)) = 255;
    cv::Mat map = cv::Mat::zeros(faceCrop.size(), CV_32F);
    // The map holds the prior, not the network score, at each accepted window centre; repeated
    // hits on one centre count once.
    prior.copyTo(map, hits);
    return map;
}

CEyeVerifier::CEyeVerifier() : CEyeVerifier(eyeNetworks()) {}

CEyeVerifier::CEyeVerifier(const EyeNetworks& networks)
    : m_faceCrop(0, 0, CV_8UC3), m_cropRightEye(0, 0), m_cropLeftEye(0, 0), m_cropMidFacePoint(0, 0),
      m_networks(networks) {}

bool CEyeVerifier::locate(const ImageSource& source, const cv::Rect& faceBox) {
    // The priors depend only on constants, so each verifier builds them on first use and then
    // reuses them.
    if (m_midFacePrior.empty()) m_midFacePrior = midFacePrior();
    const cv::Mat midFaceLabels = cropLabels(resampledFace(source, faceBox, kMidFaceCropSize));
    m_midFaceMap = midFaceMap(midFaceWindowScores(midFaceLabels, m_midFacePrior, m_networks.midFace), m_midFacePrior);

    m_faceCrop = resampledFace(source, faceBox, kEyeCropSize);
    if (m_eyePrior.empty()) m_eyePrior = eyePrior();
    m_eyeMap = eyeMap(m_faceCrop, m_eyePrior, m_networks.eyeWindow);

    const EyePoints points = chooseEyePoints(m_eyeMap, m_midFaceMap);
    m_cropLeftEye = points.leftEye;
    m_cropRightEye = points.rightEye;
    m_cropMidFacePoint = points.midFacePoint;
    m_leftConfidence = points.leftConfidence;
    m_rightConfidence = points.rightConfidence;
    m_minConfidence = points.minConfidence;

    // Points that were not found keep EyePoints' defaults and are mapped all the same.
    m_leftEye = cropPointToImage(m_cropLeftEye, faceBox);
    m_rightEye = cropPointToImage(m_cropRightEye, faceBox);
    m_midFacePoint = cropPointToImage(m_cropMidFacePoint, faceBox);
    return true;
}

bool CEyeVerifier::verify(const ImageSource& source, FaceGeometry& results) {
    m_glassesEyeHit = false;
    locate(source, results.m_faceRect);
    results.m_eyeA = m_rightEye;
    results.m_eyeB = m_leftEye;
    results.m_eyeConfidence = m_minConfidence;
    results.m_eyeAConfidence = m_rightConfidence;
    results.m_eyeBConfidence = m_leftConfidence;
    results.m_midFacePoint = m_midFacePoint;

    // The patch check runs only when an earlier step already set FC_GLASSES. The right patch is
    // tested only when the left one did not hide its eye.
    if (results.m_flagsC & FC_GLASSES) {
        m_glassesEyeHit = eyePatchHidesEye(eyePatchFeatures(m_faceCrop, m_cropLeftEye, false)) ||
                          eyePatchHidesEye(eyePatchFeatures(m_faceCrop, m_cropRightEye, true));
    }
    setEyeFlags(m_leftConfidence, m_rightConfidence, m_glassesEyeHit, results);
    return true;
}

}  // namespace vela
