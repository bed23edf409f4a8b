#include "analysis.h"

#include <opencv2/imgproc.hpp>

#include "cli.h"
#include "vela/vela.h"
#if VELA_TOOL_HAS_DETAILS
#include "details/details.h"
#endif

namespace vela_tool {

AnalysisOutcome analysePhoto(const Photo& photo, const std::optional<GivenEyes>& eyes) {
    AnalysisOutcome outcome;
    outcome.file = photo.path;
    outcome.width = photo.pixels.cols;
    outcome.height = photo.pixels.rows;
    outcome.eyesGiven = eyes.has_value();
    outcome.decoded = true;
    VelaMeasures measures{};
    measures.size = sizeof measures;
    if (eyes) putEyes(*eyes, measures.record);
    const ImageBuffer buffer = rawBuffer(photo.pixels);
    // Options: low byte 0 reads the caller's eyes, 1 ignores the record's contents.
    outcome.status = VELA_MeasureFaceEx(&buffer, &measures, eyes ? 0 : 1);
    if (outcome.status == VELA_OK || outcome.status == VELA_NO_FACE) {
        outcome.measures = measures;
        if (outcome.status == VELA_OK) outcome.record = measures.record;
    } else {
        outcome.error = "the photo decoded, but the library's analysis failed (" + statusName(outcome.status) + ")";
        if (eyes) outcome.error += "; given eyes must be at least 8 pixels apart";
    }
    return outcome;
}

AnalysisOutcome analyseFile(const std::string& path, const std::optional<GivenEyes>& eyes, Photo* keep) {
    try {
        Photo photo = loadPhoto(path);
        AnalysisOutcome outcome = analysePhoto(photo, eyes);
        if (keep) *keep = std::move(photo);
        return outcome;
    } catch (const InputError& e) {
        AnalysisOutcome outcome;
        outcome.file = path;
        outcome.error = e.reason();
        return outcome;
    }
}

std::vector<cv::Point2f> standardCropCorners(const Photo& photo, const ImageAnalysisResult& record) {
    std::vector<cv::Point2f> corners;
    const ImageBuffer buffer = rawBuffer(photo.pixels);
    CroppedImage* crop = nullptr;
    if (VELA_CropPicture(&buffer, record, &crop) != VELA_OK || !crop) return corners;
    const cv::Mat* toCrop = static_cast<const cv::Mat*>(crop->matrix);
    if (toCrop && toCrop->rows == 2 && toCrop->cols == 3 && crop->image) {
        cv::Mat toPhoto;
        cv::invertAffineTransform(*toCrop, toPhoto);
        const float w = float(crop->image->width), h = float(crop->image->height);
        const std::vector<cv::Point2f> cropCorners{{0, 0}, {w, 0}, {w, h}, {0, h}};
        cv::transform(cropCorners, corners, toPhoto);
    }
    VELA_FreeCroppedImage(&crop);
    return corners;
}

AnnotationDetails analysisDetails(const Photo& photo, const AnalysisOutcome& outcome) {
    AnnotationDetails details;
#if VELA_TOOL_HAS_DETAILS
    VelaToolDetails found;
    ImageAnalysisResult given{};
    if (outcome.eyesGiven) {
        given.eyeAX = outcome.record.eyeAX;
        given.eyeAY = outcome.record.eyeAY;
        given.eyeBX = outcome.record.eyeBX;
        given.eyeBY = outcome.record.eyeBY;
    }
    if (velaToolAnalysisDetails(&photo.pixels, outcome.eyesGiven ? &given : nullptr, &found) == VELA_OK) {
        details.known = true;
        details.faceBox = found.faceBox;
        details.midFace = found.midFace;
        details.backgroundMask = found.backgroundMask;
    }
#else
    (void)photo;
    (void)outcome;
#endif
    return details;
}

}  // namespace vela_tool
