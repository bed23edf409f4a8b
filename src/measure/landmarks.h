// Face landmarks: the 68 points of the common 300-W layout (0-based: jaw 0-16, brows 17-26,
// nose 27-35, eye on the image's left 36-41, eye on the image's right 42-47, outer lips 48-59,
// inner lips 60-67), predicted by our own embedded model from a face box. A face box can come
// from the library's face detection or be derived from two eyes the caller gives.
#pragma once
#include <array>

#include <opencv2/core.hpp>

namespace vela {

constexpr int kLandmarkCount = 68;
using Landmarks = std::array<cv::Point2f, kLandmarkCount>;

// The face box the landmark model expects, derived from two eye centres (image's left eye
// first). requires: distinct eyes.
cv::Rect2f landmarkBoxFromEyes(cv::Point2f eyeLeft, cv::Point2f eyeRight);

// The same box estimated from the library's face box (face detection's choice): where the eye
// box of that face usually lies. requires: a box of positive area.
cv::Rect2f landmarkBoxFromFace(const cv::Rect2f& faceBox);

// The 68 points of the face in the box, best from one of the two boxes above (the model also
// learnt to start from the raw face box, less precisely). requires: a non-empty 8-bit image
// (1 or 3 channels), a box of positive area (it may reach past the image's edges).
// ensures: returns false, and leaves points unchanged, when the model is not available or the
// box lies wholly outside the image.
bool locateLandmarks(const cv::Mat& image, const cv::Rect2f& faceBox, Landmarks& points);

// The mean of each eye's six points: [0] the eye on the image's left, [1] on its right.
std::array<cv::Point2f, 2> eyeCentres(const Landmarks& points);

}  // namespace vela
