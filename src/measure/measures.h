// What can be measured of one face in numbers, beside the analysis record: the 68 landmarks,
// eye centres and distance, head angles, openness, where the head sits in the standard 3:4
// portrait and the checks' continuous scores. Each group says whether it is available.
#pragma once
#include <cstdint>

#include <opencv2/core.hpp>

#include "core/image_input.h"
#include "measure/head_angles.h"
#include "measure/landmarks.h"
#include "measure/openness.h"
#include "measure/skin_tone.h"
#include "quality/analysis.h"
#include "vela/vela.h"

namespace vela {

// Where the head sits in the standard 3:4 portrait around the eyes, as shares of its width
// and height (from its top left corner).
struct PortraitFrame {
    float faceCentreX = 0;  // the middle of the jaw line (points 0 and 16); 0.5 is centred
    float chinY = 0;        // the chin (point 8)
    float faceWidth = 0;    // jaw line width (points 0 to 16) over the portrait's width
};

// The continuous values behind the record's bits.
struct CheckScores {
    float skinColour = 0;  // the colour network's output; below 0 the record's finding
    float texture = 0;
    float cropOutside = 0;
    float contrastGain = 0;
    float contrastOffset = 0;
};

struct FaceMeasures {
    int32_t analysisStatus = VELA_ERROR;  // VELA_OK or VELA_NO_FACE once measured
    cv::Size imageSize;
    bool eyesGiven = false;
    bool greyscale = false;  // no colour in the photograph: colour cannot be judged

    bool hasRecord = false;  // the analysis found a face
    ImageAnalysisResult record{};

    bool hasFaceBox = false;  // the analysed face; without one, the largest located face
    cv::Rect faceBox;

    bool hasEyes = false;  // from the landmarks when available, else the record's eyes
    cv::Point2f eyeA;      // the record's eye A side
    cv::Point2f eyeB;
    float eyeDistance = 0;

    bool hasLandmarks = false;  // the points and the openness
    Landmarks landmarks{};
    float eyeOpennessA = 0;
    float eyeOpennessB = 0;
    float mouthOpenness = 0;

    bool hasAngles = false;
    HeadAngles angles;

    // Whether the verdict judges pose, eye and mouth openness from the landmarks (true) or from
    // the analysis record's findings (false); the measures are reported either way.
    bool landmarksDecide = true;

    bool hasFrame = false;
    PortraitFrame frame;

    bool hasScores = false;
    CheckScores scores;

    bool hasSkinTone = false;  // the cheeks' colour, measured at the eyes of a colour photograph
    SkinTone skinTone;

    bool hasSmile = false;  // the smile network's probability, measured at the eyes
    float smile = 0;

    bool hasMouthOpen = false;  // the mouth-open model's probability, measured at the landmarks
    float mouthOpen = 0;
};

// ensures: the groups measured at the eye centres (skin tone; smile when the network is there;
// the mouth-open model's probability when it is there and the landmarks are) from the photograph
// and the measures' eyes, which must be known and at least a pixel apart. The skin tone is left
// out for a greyscale photograph.
void measureAtEyes(const cv::Mat& bgr, FaceMeasures& measures);

// Faces with eyes closer than this are analysed again in a copy enlarged (cubic) so that the
// eyes are kEnlargedEyeDistancePx apart, by at most kMaxEnlargement: below it the eyes and mouth
// are located less reliably, and enlarging brings them back (measured on compliant portraits
// scaled down, docs/requirements.md "Small faces").
constexpr float kEnlargeBelowEyeDistancePx = 90.0f;
constexpr float kEnlargedEyeDistancePx = 120.0f;
constexpr float kMaxEnlargement = 4.0f;

// A detected face box's eye distance, by the face-box-from-eyes proportion (side = d / 0.372).
constexpr float kEyeDistancePerFaceWidth = 0.372f;

// requires: an 8-bit 3-channel image. ensures: true when (nearly) every pixel has equal blue,
// green and red values: a greyscale photograph stored in colour.
// A photograph larger than 256 pixels is judged on a copy area-reduced to 256; with quickCount
// (the default) a photograph with colour is answered first from a count on the photograph
// itself, with the same answer.
bool isGreyscale(const cv::Mat& image, bool quickCount = true);

// requires: the two eyes at least 1 pixel apart. ensures: the point's position in the standard
// portrait around those eyes (eyeLeft the image's left eye of an upright face), as shares of
// its width and height.
cv::Point2f portraitPosition(cv::Point2f eyeLeft, cv::Point2f eyeRight, cv::Point2f point);

// requires: the photograph the 68 landmarks were found in (in its pixels). ensures: the groups
// that depend on the points (landmarks, openness, eyes, angles, frame) from the landmarks, the
// angles also from the face's look; eye A is the landmark eye nearer the record's eye A, so
// sides match.
void measureFromLandmarks(const cv::Mat& photograph, const Landmarks& points, FaceMeasures& measures);

// Maps an analysis to its C record (the exports' mapping, handed in from above).
using RecordWriter = void (*)(const AnalysisContext& context, ImageAnalysisResult& record);

// What the analysis behind the measures shows for drawing over the photograph, in its pixels.
struct FaceDrawing {
    cv::Rect faceBox;
    cv::Point midFace;       // (0, 0) when it was not located
    cv::Mat backgroundMask;  // the photograph's size, 255 background, 0 person; empty when not measured
};

// The operation behind the measure exports: analyses as the analysis exports do (with the
// caller's eyes when both hints are given), a small face again enlarged, then measures; the
// record comes from writeRecord; every point in the photograph's pixels. Returns 0, -48 (no
// face: the size, greyscale and any located face box filled, hasRecord false) or -1 (empty
// image, eyes closer than 8 pixels); on -1 `measures` keeps what it held. With drawing, on 0
// also what the analysis that gave the record shows (drawing untouched otherwise).
int32_t measureFace(ImageSource& source, const FacePointHints& hints, RecordWriter writeRecord, FaceMeasures& measures,
                    FaceDrawing* drawing = nullptr);

}  // namespace vela
