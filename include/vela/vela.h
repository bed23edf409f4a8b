/*
 * vela — face photograph analysis for identity documents.
 *
 * The only public header. Every function returns an int32 status:
 *   VELA_OK (0)                 success
 *   VELA_ERROR (-1)             general failure: unreadable, undecodable or
 *                               empty image, bad argument, or the operation failed
 *   VELA_BUFFER_TOO_SMALL (-3)  a template buffer is too small (the needed size is written back)
 *   VELA_NOT_OWNED (-33)        a release was given a pointer the library did not hand out
 *   VELA_NO_FACE (-48)          the quality analysis found no face
 * No function lets a C++ exception escape. After a -1, VELA_GetLastError hands out the calling
 * thread's message saying what failed.
 *
 * Threads: every function may be called from several threads at once. Images passed in stay
 * owned by the caller and are only read. Images and arrays handed out belong to the library
 * until the caller releases them with the function named at the producer.
 *
 * Matrix variants take a pointer to an OpenCV cv::Mat (opaque to C callers).
 */
#ifndef VELA_VELA_H
#define VELA_VELA_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(VELA_BUILDING_LIBRARY)
#    define VELA_API __declspec(dllexport)
#  else
#    define VELA_API __declspec(dllimport)
#  endif
#else
#  define VELA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
namespace cv { class Mat; }
typedef cv::Mat VelaMat;
extern "C" {
#else
typedef struct VelaMat VelaMat; /* a cv::Mat, opaque to C */
#endif

enum {
    VELA_OK = 0,
    VELA_ERROR = -1,
    VELA_BUFFER_TOO_SMALL = -3,
    VELA_NOT_OWNED = -33,
    VELA_NO_FACE = -48
};

/* An image in the caller's memory: a complete encoded file (isEncoded != 0; dataSize bytes)
 * or raw pixels (isEncoded == 0): width * height * 3 bytes, blue-green-red, rows without
 * padding. Raw pixels are used in place and must stay valid during the call.
 * Every function taking an ImageBuffer returns -1 before reading a byte of it when data is NULL,
 * dataSize is not positive, or (raw pixels) width or height is not positive or dataSize is
 * below width * height * 3.
 * Pixel limit: an image above 100 megapixels or 20000 pixels a side is refused with -1; an
 * encoded file is refused from the size its header declares, before decoding (JPEG, PNG, BMP,
 * TIFF, WebP, PNM, PFM, Sun raster, Radiance HDR, JPEG 2000; other formats once decoded).
 * An encoded JPEG or PNG that does not decode whole (cut short before its end marker or IEND
 * chunk, JPEG data that libjpeg reads with a warning, a PNG chunk failing its checksum or image
 * data inflating to fewer or more bytes than the size needs) is undecodable, as is any file the
 * decoder refuses. The same holds for image files given by path. */
typedef struct ImageBuffer {
    const unsigned char* data;
    int32_t dataSize;
    int32_t width;
    int32_t height;
    int32_t isEncoded;
} ImageBuffer;

/* An image the library allocated; laid out like a raw ImageBuffer (isEncoded is 0).
 * Release with VELA_FreeImage. */
typedef struct OutputImage {
    unsigned char* data;
    int32_t dataSize;
    int32_t width;
    int32_t height;
    int32_t isEncoded;
} OutputImage;

/* A cut-out face with the eyes and mouth mapped into it, and the 2 x 3 double transform from
 * the photograph to the crop (a cv::Mat*, owned by the record). Release with
 * VELA_FreeCroppedImage. */
typedef struct CroppedImage {
    OutputImage* image;
    int32_t eyeAX;
    int32_t eyeAY;
    int32_t eyeBX;
    int32_t eyeBY;
    int32_t mouthX;
    int32_t mouthY;
    void* matrix;
} CroppedImage;

/* The 72-byte result of a quality analysis. Booleans are 0 or 1. */
typedef struct ImageAnalysisResult {
    uint8_t backgroundBad;      /* 0x00 background not uniform */
    uint8_t exposureRangeBad;   /* 0x01 too few grey levels in the face */
    uint8_t detailClassA;       /* 0x02 face lacks detail (blur, smoothing) */
    uint8_t pad03;
    float cropOutsideRatio;     /* 0x04 share of the standard crop outside the photograph */
    float textureScore;         /* 0x08 face texture score, 0..1 */
    uint8_t skinColourOk;       /* 0x0C */
    uint8_t poseFrontal;        /* 0x0D */
    uint8_t poseYawA;           /* 0x0E */
    uint8_t poseYawB;           /* 0x0F */
    uint8_t posePitchA;         /* 0x10 */
    uint8_t posePitchB;         /* 0x11 */
    uint8_t glasses;            /* 0x12 */
    uint8_t glassesHeavy;       /* 0x13 */
    uint8_t reserved14;         /* 0x14 always 1 */
    uint8_t reserved15;         /* 0x15 always 0 */
    uint8_t reserved16;         /* 0x16 always 0 */
    uint8_t featureNotFound;    /* 0x17 eyes or mouth not found reliably */
    uint8_t eyeStateA0;         /* 0x18 both eyes closed */
    uint8_t eyeStateA2;         /* 0x19 one eye closed, or both half closed */
    uint8_t eyeSideTrained;     /* 0x1A gaze turned to the image's left */
    uint8_t eyeSideMirrored;    /* 0x1B gaze turned to the image's right */
    uint8_t eyeStateB2;         /* 0x1C eyes too dark to see the iris */
    uint8_t eyeStateB0;         /* 0x1D eyes not visible */
    uint8_t redPupil;           /* 0x1E */
    uint8_t mouthPatchFlagged;  /* 0x1F mouth open */
    uint8_t mouthStateNotFirst; /* 0x20 mouth not neutral */
    uint8_t mouthStateSecond;   /* 0x21 smiling */
    uint8_t pad22[2];
    int32_t eyeAX;              /* 0x24 in: caller's eyes when options' low byte is 0 */
    int32_t eyeAY;              /* 0x28 */
    int32_t eyeBX;              /* 0x2C */
    int32_t eyeBY;              /* 0x30 */
    int32_t mouthX;             /* 0x34 */
    int32_t mouthY;             /* 0x38 */
    float contrastOffset;       /* 0x3C suggested contrast stretch: offset */
    float contrastGain;         /* 0x40 suggested contrast stretch: gain */
    int32_t faceCount;          /* 0x44 */
} ImageAnalysisResult;

/* A serialised face template: data points to the bytes (or the caller's buffer to fill);
 * size points to the capacity on input and the template's size on output. */
typedef struct TemplateBuffer {
    unsigned char* data;
    int32_t* size;
} TemplateBuffer;

/* ---- Image files ------------------------------------------------------------------------- */

/* Reads an image file exactly as the path functions read it (the header checked before
 * decoding against the pixel limit, cut-short or damaged JPEG and PNG files refused, the Exif
 * orientation of a JPEG applied) and hands out its pixels: a new OutputImage of 3-channel BGR
 * rows without padding, for the functions that take raw pixels; release it with VELA_FreeImage.
 * Returns 0; -1 (and *image left as it was) for an unreadable file, VELA_GetLastError naming the
 * file and why ("cannot be opened", "empty file", "truncated JPEG ...", above the pixel limit,
 * not an image), or a NULL argument. Thread-safe. */
VELA_API int32_t VELA_ReadImageFile(const char* path, OutputImage** image);

/* ---- Quality analysis -------------------------------------------------------------------- */

/* Analyses one photograph of a face and fills the 72-byte record: findings, the eyes and the
 * mouth, the suggested contrast stretch, the share of the standard crop outside the photograph
 * and the face count.
 * path: image file (any format OpenCV reads; the Exif orientation of a JPEG is applied).
 * result: in/out. options: only its lowest byte counts. When it is 0, eyeAX, eyeAY, eyeBX, eyeBY
 * of the record are read first as the caller's eye positions (pixels of the orientation-corrected
 * image; both points must differ from (0, 0) to count, otherwise the face is searched for); any
 * other value ignores them. Given eyes are kept in the caller's order; located eyes have eye A
 * on the image's right.
 * Returns 0 and overwrites the whole record (padding excepted); -1 for an unreadable or empty
 * image, given eyes less than 8 pixels apart or with a coordinate beyond +-2^24 (16777216), or a
 * null argument; -48 when no face was found.
 * On -1 and -48 the record is left as it was. Thread-safe: analyses may run on several threads
 * at once. */
VELA_API int32_t VELA_RunImageAnalysis(const char* path, ImageAnalysisResult* result, int options);

/* The same for an image in memory (encoded file bytes, no Exif orientation; or raw BGR pixels,
 * which must stay valid during the call). */
VELA_API int32_t VELA_RunImageAnalysisEx(const ImageBuffer* image, ImageAnalysisResult* result, int options);

/* The same for an OpenCV matrix (8-bit 3-channel; other 8-bit matrices are read as rows of
 * 3-channel pixels, other depths converted). */
VELA_API int32_t VELA_RunImageAnalysisMat(const VelaMat* image, ImageAnalysisResult* result, int options);

/* What an analysis knows beyond its record, for drawing it over the photograph. */
typedef struct AnalysisDetails {
    int32_t faceX;                /* the face box, pixels of the analysed image */
    int32_t faceY;
    int32_t faceWidth;
    int32_t faceHeight;
    int32_t midFaceX;             /* the mid-face point; (0, 0) when it was not located */
    int32_t midFaceY;
    OutputImage* backgroundMask;  /* the background check's mask: the image's width and height,
                                   * one byte a pixel, 255 background, 0 person; NULL when the
                                   * background was not measured (eyes under 15 pixels apart).
                                   * Release with VELA_FreeImage. */
} AnalysisDetails;

/* The analysis of VELA_RunImageAnalysisEx (same image, record, options and statuses) that also
 * fills *details, from the same single analysis. details: out, required. On 0 the record and
 * *details are written; on -1 and -48 neither is touched (and no image is handed out). Thread-safe
 * as VELA_RunImageAnalysisEx. */
VELA_API int32_t VELA_RunImageAnalysisDetails(const ImageBuffer* image, ImageAnalysisResult* result, int options,
                                              AnalysisDetails* details);

/* ---- Measured analysis and verdict ------------------------------------------------------ */

/* The measured layer beside the analysis: the same analysis, plus what can be measured of the
 * face in numbers (landmarks, eye centres and distance, head angles, openness, where the head
 * sits in the standard 3:4 portrait, the checks' continuous scores), and a verdict per
 * document-photo requirement under a profile. docs/requirements.md lists the requirements and
 * where each limit comes from.
 *
 * Growing records: VelaMeasures and VelaVerdict begin with their own size. The caller sets
 * `size` to the size of the record it knows (sizeof in its own build); the library fills only
 * fields that lie entirely inside that size and never writes beyond it, so a program built
 * against an older, smaller record keeps working when the record grows. A size below the
 * header (VELA_MEASURES_MIN_SIZE, VELA_VERDICT_MIN_SIZE) is refused with -1. */

/* Which groups of VelaMeasures hold values (VelaMeasures.available). Fields of a group that is
 * not available are 0. */
enum {
    VELA_MEASURED_RECORD = 0x01,    /* record: the analysis ran and found a face (status 0) */
    VELA_MEASURED_EYES = 0x02,      /* eyeA, eyeB, eyeDistance: from the landmarks when they are
                                       available, otherwise the record's eye points */
    VELA_MEASURED_LANDMARKS = 0x04, /* landmarks, eyeOpennessA/B, mouthOpenness */
    VELA_MEASURED_ANGLES = 0x08,    /* yaw, pitch, roll (a 3-D fit of the landmarks) */
    VELA_MEASURED_FRAME = 0x10,     /* frameFaceCentreX, frameChinY, frameFaceWidth */
    VELA_MEASURED_SCORES = 0x20,    /* skinColourScore .. contrastOffset */
    VELA_MEASURED_FACE_BOX = 0x40,  /* faceBox: the analysed face, or when the analysis found
                                       none, the largest face that face location finds */
    VELA_MEASURED_SKIN_TONE = 0x80, /* skinLightness .. skinColourDeviation (a colour photograph
                                       whose eyes are known) */
    VELA_MEASURED_SMILE = 0x100,    /* smileScore (eyes known) */
    VELA_MEASURED_MOUTH_OPEN = 0x200 /* mouthOpenScore (landmarks known) */
};

typedef struct VelaMeasures {
    uint32_t size;              /* 0x00 in: the size of the record the caller knows */
    uint32_t available;         /* 0x04 VELA_MEASURED_ bits */
    int32_t analysisStatus;     /* 0x08 VELA_OK, or VELA_NO_FACE when the analysis found no face */
    int32_t width;              /* 0x0C the photograph's size in pixels (after Exif orientation) */
    int32_t height;             /* 0x10 */
    uint8_t eyesGiven;          /* 0x14 1: the caller gave the eyes */
    uint8_t greyscale;          /* 0x15 1: the photograph has no colour (all channels equal) */
    uint8_t pad16[2];
    ImageAnalysisResult record; /* 0x18 the analysis record; in: the caller's eyes (options) */
    int32_t faceBox[4];         /* 0x60 left, top, right, bottom (exclusive), image pixels */
    float eyeDistance;          /* 0x70 pixels between the eye centres */
    float eyeA[2];              /* 0x74 x, y: the same side as the record's eye A */
    float eyeB[2];              /* 0x7C */
    float yaw;                  /* 0x84 degrees; > 0: the nose points towards the image's right */
    float pitch;                /* 0x88 degrees; > 0: chin raised */
    float roll;                 /* 0x8C degrees; > 0: the eye on the image's right sits lower */
    float eyeOpennessA;         /* 0x90 eyelid gap over eye width, eye A */
    float eyeOpennessB;         /* 0x94 eye B */
    float mouthOpenness;        /* 0x98 inner-lip gap over the eye distance */
    float frameFaceCentreX;     /* 0x9C in the standard 3:4 portrait, as a share of its width
                                   (0.5: centred): the middle of the jaw line */
    float frameChinY;           /* 0xA0 the chin, as a share of the portrait's height from its top */
    float frameFaceWidth;       /* 0xA4 the jaw line's width over the portrait's width */
    float skinColourScore;      /* 0xA8 the skin-colour network's output (< 0: the record's finding) */
    float textureScore;         /* 0xAC as the record */
    float cropOutsideRatio;     /* 0xB0 as the record */
    float contrastGain;         /* 0xB4 as the record */
    float contrastOffset;       /* 0xB8 as the record */
    float landmarks[136];       /* 0xBC the 68 points (x, y), 300-W layout, image pixels */
    float skinLightness;        /* 0x2DC the cheeks' skin colour, CIE L*a*b* (D65): L* 0 .. 100 */
    float skinA;                /* 0x2E0 a*: > 0 red, < 0 green */
    float skinB;                /* 0x2E4 b*: > 0 yellow, < 0 blue */
    float skinColourDeviation;  /* 0x2E8 how far (a*, b*) lies outside the band of natural skin
                                   colours, in a*b* units (Delta E*ab; 0 inside it); the
                                   skin_colour requirement's value */
    float smileScore;           /* 0x2EC the smile network's probability 0 .. 1 that the face smiles;
                                   the expression requirement's value */
    float mouthOpenScore;       /* 0x2F0 the mouth-open model's probability 0 .. 1 that the mouth
                                   is open (lips apart: a dark gap or teeth between them); the
                                   mouth_closed requirement's value */
} VelaMeasures;

/* The header every caller's VelaMeasures must hold: size up to the end of the record. */
#define VELA_MEASURES_MIN_SIZE 96

/* Analyses one photograph as VELA_RunImageAnalysis does and measures the face. A face whose
 * eyes are under 90 px apart is analysed again in a copy enlarged to 120 px between the eyes
 * (at most 4 x), so the record may differ from VELA_RunImageAnalysis's for such a face; every
 * point is in the photograph's pixels.
 * measures: in/out; measures->size must be set (see "Growing records"). options: only its
 * lowest byte counts; when it is 0, measures->record.eyeAX .. eyeBY are read first as the
 * caller's eyes, as in VELA_RunImageAnalysis.
 * Returns 0 with the record filled (available has VELA_MEASURED_RECORD); -48 when the analysis
 * found no face: then analysisStatus is -48, width, height, greyscale and, when face location
 * finds a face the analysis could not use (too small), faceBox and an estimated eyeDistance
 * (VELA_MEASURED_FACE_BOX | VELA_MEASURED_EYES) are filled, and the record is left as it was.
 * -1 (nothing written) for an unreadable or empty image, a size below VELA_MEASURES_MIN_SIZE,
 * given eyes as VELA_RunImageAnalysis refuses them, or a NULL argument.
 * Without the landmark model, or when it finds no points, VELA_MEASURED_LANDMARKS, _ANGLES,
 * _FRAME and _MOUTH_OPEN stay clear (the mouth-open model also reads the mouth's shape from the
 * points); a photograph without eye positions has no _SKIN_TONE and no _SMILE, a greyscale one
 * no _SKIN_TONE. Thread-safe. */
VELA_API int32_t VELA_MeasureFace(const char* path, VelaMeasures* measures, int options);
/* VELA_MeasureFace (same path, measures, options and statuses) that also fills *details from the
 * same single analysis, the one that gave the record: the face box, mid-face point and background
 * mask in the photograph's pixels (for a small face analysed enlarged, mapped back to them; the
 * mask then nearest-neighbour). details: out, may be NULL (then exactly VELA_MeasureFace). On 0
 * *details is written (release its mask with VELA_FreeImage); on -1 and -48 it is not touched
 * and no image is handed out. Thread-safe. */
VELA_API int32_t VELA_MeasureFaceDetails(const char* path, VelaMeasures* measures, int options,
                                         AnalysisDetails* details);
/* The same for an image in memory (encoded file bytes, no Exif orientation; or raw BGR pixels). */
VELA_API int32_t VELA_MeasureFaceEx(const ImageBuffer* image, VelaMeasures* measures, int options);
/* The same for an OpenCV matrix, read as by VELA_RunImageAnalysisMat. */
VELA_API int32_t VELA_MeasureFaceMat(const VelaMat* image, VelaMeasures* measures, int options);

/* Outcomes of one requirement. */
enum {
    VELA_REQUIREMENT_PASSED = 0,
    VELA_REQUIREMENT_FAILED = 1,
    VELA_REQUIREMENT_OFF = 2,         /* switched off by the profile */
    VELA_REQUIREMENT_NOT_JUDGED = 3   /* not assessable (a greyscale photo's colour), or it
                                         follows from the main reason (sunglasses hide the gaze) */
};

#define VELA_MAX_REQUIREMENTS 32

typedef struct VelaRequirement {
    char id[24];        /* stable key, e.g. "head_pose"; NUL-terminated */
    char title[40];     /* e.g. "Head pose" */
    int32_t outcome;    /* VELA_REQUIREMENT_ */
    int32_t hasValue;   /* 1: value and limit hold the number judged and its limit */
    float value;
    float limit;
    char finding[160];  /* plain words, e.g. "head turned 9.5 degrees: the nose points to the
                           image's left"; truncated at a character boundary if longer */
} VelaRequirement;

typedef struct VelaVerdict {
    uint32_t size;          /* in: the size of the record the caller knows */
    int32_t passed;         /* 1: no requirement failed */
    int32_t mainReason;     /* index into requirements of the main failure; -1 when passed
                               (may be >= count when the caller's size holds fewer) */
    int32_t count;          /* requirements written (at most what the size holds) */
    VelaRequirement requirements[VELA_MAX_REQUIREMENTS]; /* in the table's order */
} VelaVerdict;

#define VELA_VERDICT_MIN_SIZE 16

/* The verdict on a measured photograph under a profile.
 * measures: a record filled by VELA_MeasureFace (only its first measures->size bytes are read;
 * groups beyond that size count as not available). profile: NULL or "" for the default
 * limits, or items separated by ';': "ID=off", "ID=on", "ID.LIMIT=NUMBER", e.g.
 * "glasses=off;greyscale=off;head_pose.yaw=8" (docs/requirements.md lists the ids, limits and
 * their ranges). verdict: out; verdict->size must be set.
 * The main reason is the failed requirement that explains the others; findings that follow
 * from it are NOT_JUDGED (a photo without a face is judged on face_found alone).
 * Returns 0; -1 (nothing written) for a bad profile (VELA_CheckProfile says why), an
 * analysisStatus other than 0 and -48, a size below the minimum, or a NULL measures or verdict.
 * Thread-safe. */
VELA_API int32_t VELA_JudgeMeasures(const VelaMeasures* measures, const char* profile, VelaVerdict* verdict);

/* Checks a profile text. Returns 0 when VELA_JudgeMeasures accepts it; -1 otherwise, and then
 * writes the reason (e.g. "unknown requirement 'glases'", "head_pose.yaw = 90 out of range
 * 0 .. 45") into message, NUL-terminated and cut to messageSize bytes (message may be NULL or
 * messageSize 0 to skip it). Thread-safe. */
VELA_API int32_t VELA_CheckProfile(const char* profile, char* message, int32_t messageSize);

/* ---- Portrait crop ----------------------------------------------------------------------- */

/* Cuts the face out in the standard document layout: a 480 x 640 portrait (width x height) with
 * the eyes level, 120 pixels apart, centred left to right, 288 pixels below the top. Parts of the
 * portrait outside the photograph are white.
 * image: the photograph (encoded file or raw pixels). analysis: only eyeAX..mouthY are read (an
 * earlier analysis's record, or filled in by the caller; eye A is the right-hand eye of the image).
 * out: receives a new CroppedImage (3-channel BGR pixels, 480 x 640) with the eyes and mouth mapped
 * into it and the photograph-to-crop transform; release it with VELA_FreeCroppedImage.
 * Returns 0; -1 for an empty or undecodable image, eyes less than 1 pixel apart, an eye or mouth
 * coordinate beyond +-2^24 (16777216), or a null argument (then *out is left as it was).
 * Thread-safe. */
VELA_API int32_t VELA_CropPicture(const ImageBuffer* image, ImageAnalysisResult analysis, CroppedImage** out);

/* The same for an OpenCV matrix (8-bit 3-channel; other 8-bit matrices are read as rows of
 * 3-channel pixels, other depths converted). */
VELA_API int32_t VELA_CropPictureMat(const VelaMat* image, ImageAnalysisResult analysis, CroppedImage** out);

/* ---- Face location ----------------------------------------------------------------------- */

/* Finds every face of 50 x 50 pixels and more in a photograph (encoded file or raw BGR pixels),
 * searching its grey image; every candidate the face verifier accepts is kept, and of two
 * overlapping ones only the more face-like.
 * On success (0) *count is the number of faces and *rectangles a new array of 4 * count int32:
 * left, top, right, bottom per face in image pixels (right and bottom exclusive), in no
 * particular order; release it with VELA_SvDestroyRectangles. No face, and also an undecodable
 * image: status 0, *count = 0, *rectangles = NULL.
 * Returns -1 (nothing handed out) for a null argument, a buffer refused for its fields or the
 * pixel limit (see ImageBuffer), or a failure inside. Thread-safe (the
 * cascade searches of several calls take turns). */
VELA_API int32_t VELA_LocateFaces(const ImageBuffer* image, int32_t** rectangles, int32_t* count);

/* The same for an OpenCV matrix used as it is: 8-bit grey and 8-bit 3-channel (BGR) images are
 * searched; a matrix of any other type (a float matrix, say) has no face: status 0, *count = 0,
 * *rectangles = NULL. */
VELA_API int32_t VELA_LocateFacesEx(const VelaMat* image, int32_t** rectangles, int32_t* count);

/* ---- Face templates ---------------------------------------------------------------------- */

/* A serialised face template is 9 + 4 * count bytes, all fields big-endian: int32 type (8 for
 * the templates of this library), uint8 quality (0..100), int32 count (128 for type 8), then
 * count IEEE-754 float32 values. A type-8 template is 521 bytes. */

/* Compares two serialised templates. When a buffer's size pointer is not NULL, *size must cover
 * the whole template; a NULL size pointer means the bytes are trusted to hold the template its
 * header describes.
 * score: receives the similarity 1 - |a - b| / 2 of the two unit vectors (1 identical, 0.293
 * orthogonal, 0 opposite).
 * Returns 0; -1 (score not written) when a template is unreadable or too short, a type lies
 * outside 1..8, the types or counts differ, the count is not 128, a value is NaN or infinite,
 * or an argument is NULL.
 * Thread-safe. */
VELA_API int32_t VELA_CompareFaces(TemplateBuffer a, TemplateBuffer b, float* score);

/* Match decisions: two faces are the same person when their similarity reaches the threshold of
 * the chosen false-match rate (the share of different-person pairs that still reach it). The
 * scores of VELA_CompareFaces, VELA_SvPredict and VELA_SvDetect are one similarity, so the
 * thresholds serve all three. Measured on people the embedded projection never saw (studio
 * portraits set them: different people photographed alike look most alike); they belong to the
 * embedded projection. Same-person portrait pairs missed (crops cut at landmark eyes):
 *   VELA_MATCH_THRESHOLD_FMR_1PCT    false-match rate 1 %:   7.3 % of same-person pairs missed
 *   VELA_MATCH_THRESHOLD_FMR_0_1PCT  false-match rate 0.1 %: 63.4 % missed
 * (with the library's own eye placement 14.6 % and 69.5 %; on unconstrained news photographs
 * nearly every same-person pair is missed at either). */
#define VELA_MATCH_THRESHOLD_FMR_1PCT 0.6346f
#define VELA_MATCH_THRESHOLD_FMR_0_1PCT 0.7868f

/* Finds the face and its eyes in the image file (JPEG Exif orientation applied), extracts its
 * template and writes the serialised form (521 bytes) into buffer->data, whose capacity is
 * *buffer->size; *buffer->size becomes the template's size. *face receives the normalised
 * 128 x 128 face (3-channel BGR) as a new OutputImage; release it with VELA_FreeImage.
 * Returns 0; -3 when the capacity is too small (*buffer->size = the needed size, nothing
 * written); -1 for an unreadable image, no face, eyes not found, or a NULL argument (nothing
 * written). Thread-safe. */
VELA_API int32_t VELA_ExtractTemplate(const char* path, TemplateBuffer* buffer, OutputImage** face);
/* The same for an encoded image in memory. */
VELA_API int32_t VELA_ExtractTemplateEx(const ImageBuffer* image, TemplateBuffer* buffer, OutputImage** face);
/* The same for an OpenCV matrix (8-bit grey or BGR), without the face image. */
VELA_API int32_t VELA_ExtractTemplateMat(const VelaMat* image, TemplateBuffer* buffer);

/* Runs the whole extraction and reports the size a template buffer needs: buffer->data = NULL,
 * *buffer->size = 521. Returns 0; -1 as the extraction. */
VELA_API int32_t VELA_GetSerializationBuffsize(const char* path, TemplateBuffer* buffer);
VELA_API int32_t VELA_GetSerializationBuffsizeEx(const ImageBuffer* image, TemplateBuffer* buffer);
VELA_API int32_t VELA_GetSerializationBuffsizeMat(const VelaMat* image, TemplateBuffer* buffer);

/* ---- Recognition objects and watch lists ------------------------------------------------- */

/* A recognition object holds a watch list: a gallery of labelled face templates, in memory only.
 * Objects are identified by their position in creation order (0, 1, 2, ...); VELA_FlushMemory
 * destroys them all and numbering starts again at 0.
 * Threads: creating objects and flushing must not overlap other watch-list calls; calls on
 * existing objects may overlap (a gallery change waits for the searches running on it). */

/* Creates an empty recognition object and writes its id. Returns 0; -1 (nothing written) for a
 * NULL id pointer. */
VELA_API int32_t VELA_CreateRecognitionObject(int32_t* id);

/* Adds count serialised templates, stored back to back in data (template i occupies sizes[i]
 * bytes after templates 0 .. i-1), with labels[i], after the gallery's existing entries.
 * Returns 0; -1 and nothing added for an unknown id, a negative count, a template that cannot be
 * read, that is not a type-8 template of 128 values, that holds a NaN or infinite value, or that
 * does not fit in its size. */
VELA_API int32_t VELA_SvAddTemplates(int32_t id, const unsigned char* data, const int32_t* sizes,
                                     const int32_t* labels, int32_t count);

/* Removes every gallery entry whose label is among labels[0 .. count) and writes how many went
 * into *removed. The labels are also written to the standard error stream ("%d  " each, then a
 * newline). Returns 0; -1 for an unknown id, a negative count or a NULL pointer. */
VELA_API int32_t VELA_SvRemoveTemplates(int32_t id, const int32_t* labels, int32_t count, int32_t* removed);

/* For each of count face rectangles (left, top, right, bottom exclusive; clipped to the image),
 * locates the eyes inside it, extracts the template and answers the label of the most similar
 * gallery entry and that similarity (1 identical). A rectangle with nothing left after clipping,
 * an image that is not 8-bit grey or colour, or no eyes found in the rectangle: label -1,
 * score -1; an empty gallery: -1 and -1 for every rectangle.
 * On success (0) *labels and *scores are arrays of count elements (also for count 0); release
 * them with VELA_SvDestroyVectors. -1 (nothing handed out) for an unknown id, a negative count,
 * an inverted rectangle (right below left or bottom below top) or a NULL pointer. */
VELA_API int32_t VELA_SvPredict(int32_t id, const VelaMat* image, const int32_t* rectangles, int32_t count,
                                int32_t** labels, float** scores);

/* Finds the faces as VELA_LocateFacesEx does, then searches as VELA_SvPredict. On success (0)
 * *count faces, *rectangles their quadruples (NULL when there are none; release with
 * VELA_SvDestroyRectangles) and *labels, *scores as VELA_SvPredict. -1 (nothing handed out) for
 * an unknown id or a NULL pointer. */
VELA_API int32_t VELA_SvDetect(int32_t id, const VelaMat* image, int32_t** rectangles, int32_t* count,
                               int32_t** labels, float** scores);

/* ---- Image adjustment utilities ---------------------------------------------------------- */

/* A bright backdrop panel found in a photograph, in its pixels; right and bottom are exclusive
 * and bottom is always the image's height. */
typedef struct PanelFrame {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} PanelFrame;

/* Applies v * contrast + brightness (rounded to nearest, ties to even, saturated to 0..255) to
 * every channel of a cut-out face and returns the result as a new image of the same size
 * (3-channel BGR) in *out; contrast 1 and brightness 0 give an exact copy. The gain and offset
 * of an ImageAnalysisResult (contrastGain, contrastOffset) fit here. Only crop->image is read,
 * in place. Returns 0, or -1 when crop is not a CroppedImage the library holds (never handed
 * out, already released, or its image released with VELA_FreeImage), whose image's width and
 * height need more bytes than its dataSize, when out is NULL, or when the new image cannot be
 * allocated; *out is written only on success. An empty crop gives an empty image and 0. The caller releases *out
 * with VELA_FreeImage. Must not overlap a call that releases the same crop. */
VELA_API int32_t VELA_ChangeContrastAndBrightness(const CroppedImage* crop, OutputImage** out, float contrast,
                                                  float brightness);

/* Estimates the colour-balance compensation of a photograph from the mean colour of its middle
 * third of columns (full height): writes steps[0] and steps[1], each in -9..9; a neutral grey
 * image gives (0, 0), a blue cast raises step 0. Returns 0, or -1 (nothing written) for an
 * empty or undecodable image, a middle band that is empty (under 2 columns), whose red mean is
 * 0 or whose blue and green means are both 0 (the steps are undefined), or a NULL argument.
 * Thread-safe. */
VELA_API int32_t VELA_EvalWhiteBalanceCompensation(const ImageBuffer* image, int32_t* steps);

/* Finds a large bright panel (all channels >= 200) standing on the photograph's bottom edge:
 * the widest-and-tallest rectangle inside the largest bright region, tolerating a subject that
 * covers the panel in the lowest quarter of the image. Works on a copy whose longer side is
 * 512 px. Returns 0 with *frame written, or -1 (nothing written) when no panel is found (no
 * bright pixel, a panel narrower than half the image or not reaching above its middle), for an
 * empty or undecodable image, or a NULL argument. Thread-safe. */
VELA_API int32_t VELA_FindPanelFrame(const ImageBuffer* image, PanelFrame* frame);

/* ---- Release --------------------------------------------------------------------------- */

/* Releases an OutputImage the library handed out and sets *image to NULL.
 * Returns 0, or -33 (and leaves *image as it was) for a pointer the library does not hold:
 * never handed out, already released, NULL, or image itself NULL. Only the pointer value is
 * compared; a foreign pointer is never dereferenced. Releasing the image of a CroppedImage
 * also sets that record's image field to NULL. Any thread. */
VELA_API int32_t VELA_FreeImage(OutputImage** image);

/* Releases a CroppedImage (its image, unless released before, and its transform) and sets
 * *image to NULL. Returns 0, or -33 (and leaves *image as it was) for a pointer the library
 * does not hold as a CroppedImage. Any thread. */
VELA_API int32_t VELA_FreeCroppedImage(CroppedImage** image);

/* Releases every image, cropped image and recognition object the library still holds.
 * Every pointer and recognition id handed out before becomes invalid; ids start again at 0.
 * Returns 0, also when nothing is held. Any thread. */
VELA_API int32_t VELA_FlushMemory(void);

/* Releases a rectangle array handed out by the face-location or watch-list functions and sets
 * *rectangles to NULL (a NULL array is left alone). The array must come from the library: it is
 * not checked. Returns 0. */
VELA_API int32_t VELA_SvDestroyRectangles(int32_t** rectangles);

/* Releases the label and score arrays handed out by VELA_SvPredict or VELA_SvDetect and sets
 * both pointers to NULL. The arrays must come from the library: they are not checked.
 * Returns 0. */
VELA_API int32_t VELA_SvDestroyVectors(int32_t** labels, float** scores);

/* ---- Errors ---------------------------------------------------------------------------- */

/* The calling thread's last error message: why its most recent call of a VELA_ function
 * returned -1, naming that function ("VELA_CropPicture: ..."); "" when that call did not return
 * -1 (every other VELA_ call replaces or clears the message; this one leaves it as it is).
 * buffer: out, may be NULL; size: its capacity in bytes. When buffer is not NULL and size > 0,
 * copies at most size - 1 bytes of the message and a terminating 0 (a short buffer gets the
 * message cut short). Returns the message's full length in bytes without the terminating 0, so
 * VELA_GetLastError(NULL, 0) + 1 is the size that holds all of it. Never fails. Any thread: each
 * thread has its own message. */
VELA_API int32_t VELA_GetLastError(char* buffer, int32_t size);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The layout is part of the interface. */
#if defined(__cplusplus)
#  define VELA_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#  define VELA_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
#include <stddef.h>
VELA_STATIC_ASSERT(sizeof(ImageBuffer) == 24, "ImageBuffer is 24 bytes");
VELA_STATIC_ASSERT(sizeof(OutputImage) == 24, "OutputImage is 24 bytes");
VELA_STATIC_ASSERT(sizeof(CroppedImage) == 40, "CroppedImage is 40 bytes");
VELA_STATIC_ASSERT(offsetof(CroppedImage, matrix) == 32, "CroppedImage.matrix at 32");
VELA_STATIC_ASSERT(sizeof(TemplateBuffer) == 16, "TemplateBuffer is 16 bytes");
VELA_STATIC_ASSERT(sizeof(PanelFrame) == 16, "PanelFrame is 16 bytes");
VELA_STATIC_ASSERT(sizeof(AnalysisDetails) == 32, "AnalysisDetails is 32 bytes");
VELA_STATIC_ASSERT(sizeof(ImageAnalysisResult) == 72, "ImageAnalysisResult is 72 bytes");
VELA_STATIC_ASSERT(offsetof(ImageAnalysisResult, cropOutsideRatio) == 0x04, "cropOutsideRatio");
VELA_STATIC_ASSERT(offsetof(ImageAnalysisResult, textureScore) == 0x08, "textureScore");
VELA_STATIC_ASSERT(offsetof(ImageAnalysisResult, skinColourOk) == 0x0C, "skinColourOk");
VELA_STATIC_ASSERT(offsetof(ImageAnalysisResult, reserved14) == 0x14, "reserved14");
VELA_STATIC_ASSERT(offsetof(ImageAnalysisResult, featureNotFound) == 0x17, "featureNotFound");
VELA_STATIC_ASSERT(offsetof(ImageAnalysisResult, mouthStateSecond) == 0x21, "mouthStateSecond");
VELA_STATIC_ASSERT(offsetof(ImageAnalysisResult, eyeAX) == 0x24, "eyeAX");
VELA_STATIC_ASSERT(offsetof(ImageAnalysisResult, mouthY) == 0x38, "mouthY");
VELA_STATIC_ASSERT(offsetof(ImageAnalysisResult, contrastOffset) == 0x3C, "contrastOffset");
VELA_STATIC_ASSERT(offsetof(ImageAnalysisResult, contrastGain) == 0x40, "contrastGain");
VELA_STATIC_ASSERT(offsetof(ImageAnalysisResult, faceCount) == 0x44, "faceCount");
VELA_STATIC_ASSERT(offsetof(VelaMeasures, record) == 0x18, "VelaMeasures.record");
VELA_STATIC_ASSERT(offsetof(VelaMeasures, faceBox) == VELA_MEASURES_MIN_SIZE, "VelaMeasures header");
VELA_STATIC_ASSERT(offsetof(VelaMeasures, eyeDistance) == 0x70, "VelaMeasures.eyeDistance");
VELA_STATIC_ASSERT(offsetof(VelaMeasures, yaw) == 0x84, "VelaMeasures.yaw");
VELA_STATIC_ASSERT(offsetof(VelaMeasures, skinColourScore) == 0xA8, "VelaMeasures.skinColourScore");
VELA_STATIC_ASSERT(offsetof(VelaMeasures, landmarks) == 0xBC, "VelaMeasures.landmarks");
VELA_STATIC_ASSERT(offsetof(VelaMeasures, skinLightness) == 0xBC + 136 * 4, "VelaMeasures.skinLightness");
VELA_STATIC_ASSERT(offsetof(VelaMeasures, mouthOpenScore) == 0x2F0, "VelaMeasures.mouthOpenScore");
VELA_STATIC_ASSERT(sizeof(VelaMeasures) == 0x2F4, "VelaMeasures is 756 bytes");
VELA_STATIC_ASSERT(sizeof(VelaRequirement) == 240, "VelaRequirement is 240 bytes");
VELA_STATIC_ASSERT(offsetof(VelaVerdict, requirements) == VELA_VERDICT_MIN_SIZE, "VelaVerdict header");
VELA_STATIC_ASSERT(sizeof(VelaVerdict) == 16 + 32 * 240, "VelaVerdict is 7696 bytes");

#endif /* VELA_VELA_H */
