// Face landmarks: the 68 points of the common 300-W layout (0-based: jaw 0-16, brows 17-26,
// nose 27-35, eye on the image's left 36-41, eye on the image's right 42-47, outer lips 48-59,
// inner lips 60-67), predicted by our own embedded network from a face box. A face box can come
// from the library's face detection or be derived from two eyes the caller gives.
#pragma once
#include <array>
#include <vector>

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

// Parts the second stage looks at closely: each eye and the mouth.
enum class LandmarkPart { EyeLeft, EyeRight, Mouth };

// The part's points in the order its network gives them. The eye on the image's right is read
// mirrored (so that one network serves both eyes): its points come in the order of the left
// eye's (outer corner, upper lid, inner corner, lower lid), as they lie after the mirroring.
const std::vector<int>& landmarkPartPoints(LandmarkPart part);

// The square a part's network looks at: centred on the mean of the part's points, turned with
// the line of the eye centres, a fixed number of eye distances wide (1.0 for an eye, 1.4 for
// the mouth). requires: distinct eye centres.
LandmarkFrame landmarkPartFrame(const Landmarks& points, LandmarkPart part);

// A part's frame cut out as cutLandmarkFrame does, at the part network's size, and mirrored left
// to right for the eye on the image's right (`toCrop` then includes the mirroring). requires: as
// cutLandmarkFrame.
cv::Mat cutLandmarkPart(const cv::Mat& image, const LandmarkFrame& frame, LandmarkPart part, cv::Matx23d& toCrop);

constexpr int kLandmarkLookSize = 256;

// The hidden layer before each network's points (1 x kLandmarkLookSize values, CV_32F, rectified):
// a description of the face's look and pose learnt with the points. Empty where a network has no
// such layer or did not run.
struct LandmarkLooks {
    cv::Mat face;      // the first stage on its last frame (the frame of the eyes it found)
    cv::Mat eyeLeft;   // the eye network's last reading of the eye on the image's left
    cv::Mat eyeRight;  // of the eye on the image's right (read mirrored, as the left one)
    cv::Mat mouth;     // the mouth network
};

// The 68 points of the face in the box, one of the two boxes above (the network learnt from
// such boxes moved by about a twentieth of their side and scaled by about a tenth; it reads a
// level frame of the box, then the frame of the eyes it found, turned with them; then, where the
// part networks are embedded, each eye's and the mouth's points again from the part's own frame
// around the points found, the eyes once more where that moved them; `parts` false stops after
// the first stage, for comparing the two). requires: a non-empty 8-bit image (1 or 3 channels),
// a box of positive area (it may reach past the image's edges).
// ensures: returns false, and leaves points unchanged, when the model is not available or the
// box lies wholly outside the image. With `looks`, it also receives the networks' hidden layers
// of the passes that gave the points (see LandmarkLooks), read in those same passes.
bool locateLandmarks(const cv::Mat& image, const cv::Rect2f& faceBox, Landmarks& points, bool parts = true,
                     LandmarkLooks* looks = nullptr);

// The mean of each eye's six points: [0] the eye on the image's left, [1] on its right.
std::array<cv::Point2f, 2> eyeCentres(const Landmarks& points);

}  // namespace vela
