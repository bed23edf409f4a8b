// Face landmarks: the 68 points of the common 300-W layout (0-based: jaw 0-16, brows 17-26,
// nose 27-35, eye on the image's left 36-41, eye on the image's right 42-47, outer lips 48-59,
// inner lips 60-67), predicted by our own embedded network from a face box. A face box can come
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

// The square the model looks at: centred like the boxes above, turned with the eye line.
struct LandmarkFrame {
    cv::Point2f centre;
    float side = 0;   // pixels of the image
    float angle = 0;  // radians, the direction of the eye line (0: level; positive: clockwise on screen)
};

// The frame of two eyes (image's left eye first), turned with their line. requires: distinct eyes.
LandmarkFrame landmarkFrameFromEyes(cv::Point2f eyeLeft, cv::Point2f eyeRight);

// The level frame of a box (its centre, its longer side). requires: a box of positive area.
LandmarkFrame landmarkFrameOfBox(const cv::Rect2f& box);

// The frame cut out of the image as a grey `size` x `size` crop (padded by repeating the edge
// where it leaves the image; large faces shrunk by area first). `toCrop` receives the map from
// image pixels to crop pixels. requires: a non-empty 8-bit image (1 or 3 channels), size > 0,
// a frame of positive side.
cv::Mat cutLandmarkFrame(const cv::Mat& image, const LandmarkFrame& frame, int size, cv::Matx23d& toCrop);

// The 68 points of the face in the box, one of the two boxes above (the network learnt from
// such boxes moved by about a twentieth of their side and scaled by about a tenth; it reads a
// level frame of the box, then the frame of the eyes it found, turned with them). requires: a non-empty 8-bit image
// (1 or 3 channels), a box of positive area (it may reach past the image's edges).
// ensures: returns false, and leaves points unchanged, when the model is not available or the
// box lies wholly outside the image.
bool locateLandmarks(const cv::Mat& image, const cv::Rect2f& faceBox, Landmarks& points);

// The mean of each eye's six points: [0] the eye on the image's left, [1] on its right.
std::array<cv::Point2f, 2> eyeCentres(const Landmarks& points);

}  // namespace vela
