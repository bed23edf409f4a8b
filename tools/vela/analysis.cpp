/*
 * Runs the library's measured face analysis on a loaded photograph and turns its status, record
 * and measures into an AnalysisOutcome, copying the face box, mid-face point and background mask
 * when the caller asks for drawing details. analyseFile loads the photo first and turns an
 * InputError into an outcome that carries only the file and the reason. standardCropCorners asks
 * the crop export for its 2×3 transform and maps the crop image's corners back into photograph
 * pixels.
 */
#include "analysis.h"

#include <opencv2/imgproc.hpp>

#include "cli.h"
#include "vela/vela.h"

namespace vela_tool {

namespace {

// The details handed out by the library, copied; the mask image is released.
AnnotationDetails copyDetails(AnalysisDetails& found, const cv::Size& photoSize) {
    AnnotationDetails details;
    details.known = true;
    details.faceBox = cv::Rect(found.faceX, found.faceY, found.faceWidth, found.faceHeight);
    details.midFace = cv::Point(found.midFaceX, found.midFaceY);
    // A mask of any size other than the photograph's is dropped, leaving backgroundMask empty.
    // Either way it is released; clone copies the pixels before the library's buffer is freed.
    if (OutputImage* mask = found.backgroundMask) {
        if (mask->width == photoSize.width && mask->height == photoSize.height)
            details.backgroundMask = cv::Mat(mask->height, mask->width, CV_8UC1, mask->data).clone();
        VELA_FreeImage(&mask);
    }
    return details;
}

}  // namespace

AnalysisOutcome analysePhoto(const Photo& photo, const std::optional<GivenEyes>& eyes, AnnotationDetails* details) {
    AnalysisOutcome outcome;
    outcome.file = photo.path;
    outcome.width = photo.pixels.cols;
    outcome.height = photo.pixels.rows;
    outcome.eyesGiven = eyes.has_value();
    outcome.decoded = true;
    VelaMeasures measures{};
    measures.size = sizeof measures;
    if (eyes) putEyes(*eyes, measures.record);
    // Options: low byte 0 reads the caller's eyes, 1 ignores the record's contents.
    // The measured analysis reads the file itself, so the library's reader alone decides what
    // the photograph is; the details for drawing come from that same single analysis.
    const int options = eyes ? 0 : 1;
    AnalysisDetails found{};
    outcome.status = VELA_MeasureFaceDetails(photo.path.c_str(), &measures, options, details ? &found : nullptr);
    // Details are copied only on success. With VELA_NO_FACE the measures are kept, but the record
    // stays default because no face was found.
    if (details && outcome.status == VELA_OK) *details = copyDetails(found, photo.pixels.size());
    if (outcome.status == VELA_OK || outcome.status == VELA_NO_FACE) {
        outcome.measures = measures;
        if (outcome.status == VELA_OK) outcome.record = measures.record;
    } else {
        outcome.error = "the photo decoded, but the library's analysis failed (" + failureReason(outcome.status) + ")";
    }
    return outcome;
}

AnalysisOutcome analyseFile(const std::string& path, const std::optional<GivenEyes>& eyes, Photo* keep,
                            AnnotationDetails* details) {
    try {
        Photo photo = loadPhoto(path);
        AnalysisOutcome outcome = analysePhoto(photo, eyes, details);
        // The photo is moved out only after the analysis, which reads it by reference.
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
    // An empty vector comes back when the crop fails. The crop's matrix is used only when it is a
    // 2×3 map and the crop has an image.
    if (VELA_CropPicture(&buffer, record, &crop) != VELA_OK || !crop) return corners;
    const cv::Mat* toCrop = static_cast<const cv::Mat*>(crop->matrix);
    if (toCrop && toCrop->rows == 2 && toCrop->cols == 3 && crop->image) {
        cv::Mat toPhoto;
        // The matrix maps photograph to crop, so its inverse takes the crop's corners back. For a
        // w×h crop, the corner (w, h) lands on the photograph point of the portrait's bottom
        // right.
        cv::invertAffineTransform(*toCrop, toPhoto);
        const float w = float(crop->image->width), h = float(crop->image->height);
        const std::vector<cv::Point2f> cropCorners{{0, 0}, {w, 0}, {w, h}, {0, h}};
        cv::transform(cropCorners, corners, toPhoto);
    }
    VELA_FreeCroppedImage(&crop);
    return corners;
}

}  // namespace vela_tool
