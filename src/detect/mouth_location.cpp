/*
 * Locates the mouth from the two eye centres. mouthRegion derives a rectangle below the eyes and a
 * scale, mouthPatch cuts and rescales that rectangle, and acceptedMouthWindows scores the patch's
 * LBP labels window by window. findWindowPeak turns the map of accepted windows into a position
 * and a confidence. The three state networks, run on the window at the peak, set appearance flags,
 * and locateMouth maps the window back to image coordinates. The networks are loaded once, lazily,
 * through ProcessModel under mouthMutex.
 */
#include "detect/mouth_location.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "core/errors.h"
#include "core/pyramid.h"
#include "detect/map_peaks.h"
#include "models/model_store.h"

namespace vela {

namespace {

// Index 0 is the window network and 1..3 the state networks, matching the loading loop below.
constexpr const char* kMouthNetworkNames[4] = {"mouth_window", "mouth_state_1", "mouth_state_2", "mouth_state_3"};
// The patch is scaled so that three eye distances span 160 pixels.
constexpr double kPatchSpan = 160.0;
// Half of the 60 x 30 search window, so positions map to window centres.
const cv::Point kMouthWindowCentre(30, 15);

}  // namespace

const MouthNetworks& mouthNetworks() {
    static ProcessModel<MouthNetworks> networks(mouthMutex, [](MouthNetworks& n) {
        loadNetworkFromText(n.window, embeddedModel(kMouthNetworkNames[0]));
        for (int i = 0; i < 3; ++i) loadNetworkFromText(n.state[i], embeddedModel(kMouthNetworkNames[i + 1]));
    });
    return networks.get();
}

int loadMouthNetworks() {
    // The return value is discarded; the call only forces the one-time load.
    mouthNetworks();
    return 0;
}

// A new descriptor on each call: a 60 x 30 window split into 5 x 3 cells of 12 x 10.
CLBP::LBPDescriptor mouthWindowDescriptor() { return CLBP::LBPDescriptor({60, 30}, {12, 10}, {12, 10}); }

MouthRegion mouthRegion(cv::Point eyeA, cv::Point eyeB, cv::Size imageSize) {
    MouthRegion r;
    const int dx = eyeA.x - eyeB.x, dy = eyeA.y - eyeB.y;
    r.eyeDistance = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
    // Eyes A (140, 100) and B (100, 100): dx 40, dy 0, distance 40, w 96, h 60, x0 = 120 - 48 =
    // 72, y0 = 144 - 30 = 114, so the region is (72, 114, 96, 60).
    const int w = roundEven(2.4 * r.eyeDistance), h = roundEven(1.5 * r.eyeDistance);
    // The centre is moved off the eye midpoint using the eye vector (dx, dy), so the region
    // follows a tilted eye line.
    const int x0 = roundEven(0.5 * (eyeA.x + eyeB.x) + 0.723 * (eyeB.y - eyeA.y)) - roundEven(0.5 * w);
    const int y0 = roundEven(1.088 * dx + eyeB.y + 0.575 * dy) - roundEven(0.5 * h);
    r.region = cv::Rect(x0, y0, w, h);
    // For coincident eyes, clipped, scale and patchSize stay at their defaults and searchable
    // stays false.
    if (r.eyeDistance < 1.0) return r;  // coincident eyes: no scale, no search

    const cv::Rect image(0, 0, imageSize.width, imageSize.height);
    r.clipped = r.region & image;
    // A region lying fully outside the image falls back to the whole image rather than an empty
    // rectangle.
    if (r.clipped.width <= 0 || r.clipped.height <= 0) r.clipped = image;
    // In the example, scale = 160 / 120 ≈ 1.33, the patch is 128 x 80 and the region is
    // searchable.
    r.scale = kPatchSpan / (3.0 * r.eyeDistance);
    r.patchSize = cv::Size(roundEven(r.clipped.width * r.scale), roundEven(r.clipped.height * r.scale));
    // The comparison is strict, so a patch of exactly 60 x 30 leaves no window position and is not
    // searchable.
    r.searchable = r.patchSize.width > kSearchWindowSize.width && r.patchSize.height > kSearchWindowSize.height;
    return r;
}

cv::Point mouthWindowToImage(cv::Point window, const MouthRegion& region) {
    // Window (20, 10) in the example has centre (50, 25); times 0.75 this is (37.5, 18.75), giving
    // (72 + 38, 114 + 19) = (110, 133).
    const double inverse = 1.0 / region.scale;
    const cv::Point centre = window + kMouthWindowCentre;
    return {region.clipped.x + roundEven(centre.x * inverse), region.clipped.y + roundEven(centre.y * inverse)};
}

cv::Point mouthRegionCentre(const MouthRegion& region) {
    // clipped is empty only when mouthRegion returned early, so the raw region is used then.
    const cv::Rect& r = region.clipped.area() > 0 ? region.clipped : region.region;
    return {r.x + r.width / 2, r.y + r.height / 2};
}

cv::Mat mouthPatch(const ImageSource& source, const MouthRegion& region) {
    VL_ASSERT(region.searchable);
    cv::Rect clipped = region.clipped;
    cv::Size size = region.patchSize;
    cv::Mat patch;
    cropResized(source, clipped, patch, size);
    return patch;
}

cv::Mat acceptedMouthWindows(const cv::Mat& labels, const NN_Main& network) {
    // Labels of 128 x 80 give 68 x 50 window positions.
    const cv::Size area(labels.cols - kSearchWindowSize.width, labels.rows - kSearchWindowSize.height);
    VL_ASSERT(area.width > 0 && area.height > 0);
    cv::Mat accepted = cv::Mat::zeros(area, CV_8UC1);
    const CLBP::LBPDescriptor descriptor = mouthWindowDescriptor();
    WindowScorer score(descriptor, labels, network);
    // Seeds sit on even positions from 2 up to width - 2; lowest 1 keeps spreading off row and
    // column 0, and step 1 with 8 neighbours fills each accepted area.
    exploreWindows(area, 1, seedGrid(2, area.width - 1, 2, area.height - 1, 2), kNeighbours8, 8, 1, [&](cv::Point p) {
        // A zero or NaN output fails > 0 and counts as rejected.
        if (!(score(p) > 0)) return false;
        accepted.at<uchar>(p) = 255;
        return true;
    });
    return accepted;
}

cv::Point findWindowPeak(float& score, const cv::Mat& map) {
    VL_ASSERT(map.type() == CV_8UC1);
    cv::Mat depth;
    cv::distanceTransform(map, depth, cv::DIST_L2, cv::DIST_MASK_3, CV_32F);
    double deepest = 0;
    cv::Point deepestAt;
    cv::minMaxLoc(depth, nullptr, &deepest, nullptr, &deepestAt);
    // Depth 3 gives 0.5, which is the confidence threshold; depth 6 or more gives 1.
    score = std::min(static_cast<float>(deepest) * 0.16666667f, 1.0f);
    // When nothing is accepted, score is already 0 at this point.
    if (deepest <= 0) return {-1, -1};

    // Pull the deepest blob's distances towards its centroid, so a long accepted area answers
    // with its middle rather than with whichever end happens to be a little deeper.
    cv::Mat visited = cv::Mat::zeros(map.size(), CV_8UC1);
    const std::vector<cv::Point> blob = floodArea(map, visited, deepestAt, kNeighbours8, 8);
    int64_t sumX = 0, sumY = 0;
    for (const cv::Point& p : blob) {
        sumX += p.x;
        sumY += p.y;
    }
    const double n = static_cast<double>(blob.size());
    const int cx = roundEven(sumX / n), cy = roundEven(sumY / n);
    // r is the radius of a disc with the blob's area. For 100 pixels, r ≈ 5.64 and k ≈ 0.089, so a
    // point with d² = 25 keeps about 11 % of its depth.
    const float radius = std::sqrt(static_cast<float>(blob.size()) / 3.1415927f);
    const float k = 1.0f / (2.0f * radius);
    for (const cv::Point& p : blob) {
        const int squared = (cx - p.x) * (cx - p.x) + (cy - p.y) * (cy - p.y);
        depth.at<float>(p) *= std::exp(-k * static_cast<float>(squared));
    }
    cv::Point peak;
    // The search covers the whole map, so another blob's unweighted depth can still win.
    cv::minMaxLoc(depth, nullptr, nullptr, nullptr, &peak);
    return peak;
}

void setMouthStateFlags(const float responses[3], FaceGeometry& results) {
    const float r1 = responses[0], r2 = responses[1], r3 = responses[2];
    // Responses (0.2, 0.7, 0.1) set both flags; (0.5, 0.5, 0.1) set only NOT_FIRST, because no
    // response is strictly highest.
    if (!(r1 > r2 && r1 > r3)) results.m_flagsB |= FB_MOUTH_STATE_NOT_FIRST;
    if (r2 > r1 && r2 > r3) results.m_flagsB |= FB_MOUTH_STATE_SECOND;
}

void setMouthConfidenceFlag(float confidence, FaceGeometry& results) {
    if (confidence < 0.5f) results.m_flagsC |= FC_FEATURE_NOT_FOUND;
}

void locateMouth(float& score, const ImageSource& image, FaceGeometry& results) {
    locateMouth(score, image, results, mouthNetworks());
}

void locateMouth(float& score, const ImageSource& image, FaceGeometry& results, const MouthNetworks& networks) {
    const MouthRegion region = mouthRegion(results.m_eyeA, results.m_eyeB, image.image().size());
    // With no room for a window, the mouth goes to the region centre with score 0.
    if (!region.searchable) {
        score = 0;
        results.m_mouth = mouthRegionCentre(region);
        results.m_mouthScore = 0;
        results.m_flagsC |= FC_FEATURE_NOT_FOUND;
        return;
    }
    // The lambda keeps only the label image; the returned Mat header shares its data, so the
    // labels outlive the temporary descriptor.
    const cv::Mat labels = [&] {
        CLBP::LBPDescriptor labeller = mouthWindowDescriptor();
        labeller.setImage(mouthPatch(image, region));
        return labeller.m_lbpImage;
    }();
    const cv::Mat accepted = acceptedMouthWindows(labels, networks.window);

    float confidence = 0;
    cv::Point peak = findWindowPeak(confidence, accepted);
    // A negative x is findWindowPeak's marker for no accepted window; the state networks are then
    // skipped and the mouth falls at the centre of the window map.
    if (peak.x < 0) {
        results.m_flagsC |= FC_FEATURE_NOT_FOUND;
        peak = cv::Point(accepted.cols / 2, accepted.rows / 2);
    } else {
        // The state networks see the features of the window at the peak.
        const cv::Mat features = windowFeatures(mouthWindowDescriptor(), labels, peak);
        float responses[3];
        for (int i = 0; i < 3; ++i) responses[i] = networks.state[i].predictOne(features);
        setMouthStateFlags(responses, results);
    }
    results.m_mouth = mouthWindowToImage(peak, region);
    results.m_mouthScore = confidence;
    score = confidence;
    // This may set FC_FEATURE_NOT_FOUND a second time after the no-peak branch; OR-ing the bit
    // again changes nothing.
    setMouthConfidenceFlag(confidence, results);
}

}  // namespace vela
