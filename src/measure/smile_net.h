// How much the face smiles, read by a small convolutional network from the grey lower face cut
// in the eye frame (so it needs only the two eye centres): the lips, the mouth corners and the
// cheeks' folds beside them, where closed-lip smiles differ from a neutral mouth.
#pragma once
#include <opencv2/core.hpp>

namespace vela {

// The lower face in the eye frame (eye distances from the eye middle; x along the eye line, y
// down): from below the nose's bridge to the chin, one eye distance either side of the middle.
const cv::Rect2f& smileNetRegion();
// The network's input: the region resampled to this many pixels (32 an eye distance).
const cv::Size kSmileNetCutSize(64, 48);

// requires: an 8-bit 3-channel (BGR) image; the image's left and right eye, at least one pixel
// apart. ensures: the grey cut of smileNetRegion(), kSmileNetCutSize, CV_8UC1.
cv::Mat smileNetCut(const cv::Mat& bgr, cv::Point2f eyeLeft, cv::Point2f eyeRight);

// Whether the embedded smile network is there.
bool hasSmileNet();

// requires: hasSmileNet(); a cut from smileNetCut. ensures: the network's probability that the
// face smiles, 0 .. 1. Safe to call from several threads (one pass at a time).
float smileNetScore(const cv::Mat& cut);

}  // namespace vela
