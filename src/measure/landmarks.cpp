#include "measure/landmarks.h"

#include <dlib/image_processing/shape_predictor.h>
#include <dlib/opencv/cv_image.h>

#include <cmath>
#include <sstream>
#include <string>

#include <opencv2/imgproc.hpp>

#include "models/embedded.h"

namespace vela {
namespace {

constexpr const char* kModelName = "face_landmarks";

// Eye-box geometry in eye distances: the side of the square, and how far its centre sits
// below the middle of the eye line (along the line's perpendicular). Measured on the 300-W
// hand points: the 68 points span -1.1..1.1 across and -0.4..1.8 down.
constexpr float kEyeBoxSide = 2.2f;
constexpr float kEyeBoxDrop = 0.7f;

// Where the eye box lies in the library's face box (in face-box sides): its centre lower by
// 0.152 and its side 0.824 of the face box's. Medians over the 300-W training faces (778 faces
// the analysis found; 80 % within +-0.04 down and +-13 % in size).
constexpr float kFaceBoxDrop = 0.152f;
constexpr float kFaceBoxScale = 0.824f;

// Faces are shrunk so that the box side is at most this many pixels before the trees look at
// them: the model is trained on faces of that size (training/landmarks.py uses the same value).
constexpr float kModelBoxSide = 150.0f;

// The model, read from the embedded bytes once per process (a function-local static is
// initialised exactly once even when threads race; a failed read is retried by a later call).
const dlib::shape_predictor* landmarkModel() {
    static const dlib::shape_predictor* model = []() -> const dlib::shape_predictor* {
        if (!hasEmbeddedModel(kModelName)) return nullptr;
        const EmbeddedModel& bytes = embeddedModel(kModelName);
        std::istringstream in(std::string(reinterpret_cast<const char*>(bytes.data), bytes.size));
        auto* loaded = new dlib::shape_predictor();  // lives for the process
        dlib::deserialize(*loaded, in);
        if (loaded->num_parts() != kLandmarkCount) {
            delete loaded;
            return nullptr;
        }
        return loaded;
    }();
    return model;
}

// One pass of the model over `grey` (a crop already at the model's scale).
Landmarks runModel(const dlib::shape_predictor& model, const cv::Mat& grey, const cv::Rect2f& box) {
    const dlib::cv_image<unsigned char> image(grey);
    const dlib::rectangle rect(std::lround(box.x), std::lround(box.y), std::lround(box.x + box.width) - 1,
                               std::lround(box.y + box.height) - 1);
    const dlib::full_object_detection shape = model(image, rect);
    Landmarks points;
    for (int i = 0; i < kLandmarkCount; ++i)
        points[i] = cv::Point2f(static_cast<float>(shape.part(i).x()), static_cast<float>(shape.part(i).y()));
    return points;
}

}  // namespace

cv::Rect2f landmarkBoxFromEyes(cv::Point2f eyeLeft, cv::Point2f eyeRight) {
    const cv::Point2f along = eyeRight - eyeLeft;
    const float eyeDistance = std::hypot(along.x, along.y);
    const cv::Point2f down(-along.y, along.x);  // the perpendicular pointing to the chin, eye-distance long
    const cv::Point2f centre = (eyeLeft + eyeRight) * 0.5f + down * kEyeBoxDrop;
    const float side = kEyeBoxSide * eyeDistance;
    return {centre.x - side / 2, centre.y - side / 2, side, side};
}

cv::Rect2f landmarkBoxFromFace(const cv::Rect2f& faceBox) {
    const float side = kFaceBoxScale * std::max(faceBox.width, faceBox.height);
    const cv::Point2f centre(faceBox.x + faceBox.width / 2, faceBox.y + faceBox.height / 2 + kFaceBoxDrop * faceBox.width);
    return {centre.x - side / 2, centre.y - side / 2, side, side};
}

bool locateLandmarks(const cv::Mat& image, const cv::Rect2f& faceBox, Landmarks& points) {
    CV_Assert(!image.empty() && image.depth() == CV_8U && (image.channels() == 1 || image.channels() == 3));
    CV_Assert(faceBox.width > 0 && faceBox.height > 0);
    const dlib::shape_predictor* model = landmarkModel();
    if (!model) return false;

    // The face and a margin, cut (padded where it leaves the image) and shrunk to the model's
    // scale: the trees compare single pixels, so they should see faces of the size they learnt.
    const float side = std::max(faceBox.width, faceBox.height);
    const float scale = std::min(1.0f, kModelBoxSide / side);
    const cv::Point2f centre(faceBox.x + faceBox.width / 2, faceBox.y + faceBox.height / 2);
    const float half = side;  // a margin of half a box on every side
    const cv::Rect cut(cvFloor(centre.x - half), cvFloor(centre.y - half), cvCeil(2 * half) + 1, cvCeil(2 * half) + 1);
    const cv::Rect inside = cut & cv::Rect(0, 0, image.cols, image.rows);
    if (inside.empty()) return false;
    cv::Mat crop;  // only the cut is turned grey
    if (image.channels() == 3) cv::cvtColor(image(inside), crop, cv::COLOR_BGR2GRAY);
    else crop = image(inside);
    cv::copyMakeBorder(crop, crop, inside.y - cut.y, cut.br().y - inside.br().y, inside.x - cut.x,
                       cut.br().x - inside.br().x, cv::BORDER_REPLICATE);
    if (scale < 1) cv::resize(crop, crop, cv::Size(), scale, scale, cv::INTER_AREA);
    const float sx = static_cast<float>(crop.cols) / cut.width, sy = static_cast<float>(crop.rows) / cut.height;
    auto toCrop = [&](const cv::Rect2f& r) {
        return cv::Rect2f((r.x - cut.x) * sx, (r.y - cut.y) * sy, r.width * sx, r.height * sy);
    };

    // First from the given box, then once more from the box of the eyes that pass found: the
    // model is at its best on eye boxes, and a detector's box varies more from face to face.
    Landmarks found = runModel(*model, crop, toCrop(faceBox));
    const auto eyes = eyeCentres(found);
    if (eyes[0] != eyes[1]) found = runModel(*model, crop, landmarkBoxFromEyes(eyes[0], eyes[1]));
    for (int i = 0; i < kLandmarkCount; ++i)
        points[i] = cv::Point2f(found[i].x / sx + cut.x, found[i].y / sy + cut.y);
    return true;
}

std::array<cv::Point2f, 2> eyeCentres(const Landmarks& points) {
    std::array<cv::Point2f, 2> centres{};
    for (int i = 0; i < 6; ++i) {
        centres[0] += points[36 + i] / 6.0f;
        centres[1] += points[42 + i] / 6.0f;
    }
    return centres;
}

}  // namespace vela
