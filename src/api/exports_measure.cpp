// Measured-analysis exports: the measures of a photograph (file, memory, matrix), the verdict
// under a profile, and the check of a profile text.
#include <string>

#include "api/analysis_record.h"
#include "api/boundary.h"
#include "api/measures_record.h"
#include "core/image_input.h"
#include "measure/measures.h"
#include "measure/requirements.h"

using namespace vela;

namespace {

// The measures (the record mapped by writeResult, the caller's eyes read from out.record), and
// with details what the analysis shows for drawing; details are written only on 0.
int32_t measureInto(ImageSource& source, VelaMeasures& out, int options, AnalysisDetails* details = nullptr) {
    FacePointHints hints;
    // The caller's record may carry eye positions, depending on options; readGivenEyes turns them
    // into hints, and a false return stops the call before anything is measured or written.
    if (!readGivenEyes(out.record, options, hints)) {
        refuse("given eyes beyond +-2^24 pixels");
        return VELA_ERROR;
    }
    FaceMeasures measures;
    FaceDrawing drawing;
    // A drawing is requested only when the caller passed details, so the plain exports never
    // collect one.
    const int32_t status = measureFace(source, hints, writeResult, measures, details ? &drawing : nullptr);
    // Only VELA_ERROR stops here; any other status still has its measures written below and is
    // returned as the result.
    if (status == VELA_ERROR) return VELA_ERROR;
    if (status == VELA_OK && details &&
        !handOutDetails(drawing.faceBox, drawing.midFace, drawing.backgroundMask, *details))
        return VELA_ERROR;
    // The bool from writeMeasures needs no test, because measuresSizeOk already ensured the
    // caller's size reaches the header.
    writeMeasures(measures, out);
    return status;
}

// The size field must cover at least the header; a larger record lets writeMeasures fill more of
// the fields.
bool measuresSizeOk(const VelaMeasures* measures) {
    return measures && measures->size >= VELA_MEASURES_MIN_SIZE;
}

}  // namespace

extern "C" {

VELA_API int32_t VELA_MeasureFace(const char* path, VelaMeasures* measures, int options) {
    // The path is copied into a std::string outside the lambda; a null path gives an empty string
    // here, but the lambda still refuses it through its own null check.
    const std::string imagePath = path ? path : "";
    return runExport(__func__, [&]() -> int32_t {
        if (!path || !measuresSizeOk(measures)) return VELA_ERROR;
        ImageSource source(imagePath);
        return measureInto(source, *measures, options);
    });
}

VELA_API int32_t VELA_MeasureFaceDetails(const char* path, VelaMeasures* measures, int options,
                                         AnalysisDetails* details) {
    const std::string imagePath = path ? path : "";
    return runExport(__func__, [&]() -> int32_t {
        if (!path || !measuresSizeOk(measures)) return VELA_ERROR;
        ImageSource source(imagePath);
        return measureInto(source, *measures, options, details);
    });
}

VELA_API int32_t VELA_MeasureFaceEx(const ImageBuffer* image, VelaMeasures* measures, int options) {
    return runExport(__func__, [&]() -> int32_t {
        if (!image || !measuresSizeOk(measures)) return VELA_ERROR;
        ImageSource source(decodeCallerImage(*image));
        return measureInto(source, *measures, options);
    });
}

VELA_API int32_t VELA_MeasureFaceMat(const VelaMat* image, VelaMeasures* measures, int options) {
    return runExport(__func__, [&]() -> int32_t {
        // An empty matrix is refused here rather than measured; any other goes through toU8C3
        // before measuring.
        if (!image || !measuresSizeOk(measures) || image->empty()) return VELA_ERROR;
        ImageSource source(toU8C3(*image));
        return measureInto(source, *measures, options);
    });
}

// Judges measures the caller already holds, without any image: the record is read back with
// readMeasures and judged against the parsed profile.
VELA_API int32_t VELA_JudgeMeasures(const VelaMeasures* measures, const char* profileText, VelaVerdict* verdict) {
    return runExport(__func__, [&]() -> int32_t {
        if (!measuresSizeOk(measures) || !verdict || verdict->size < VELA_VERDICT_MIN_SIZE) return VELA_ERROR;
        FaceMeasures face;
        readMeasures(*measures, face);
        // Only measures recorded with VELA_OK or VELA_NO_FACE can be judged; any other recorded
        // status is refused.
        if (face.analysisStatus != VELA_OK && face.analysisStatus != VELA_NO_FACE) return VELA_ERROR;
        Profile profile;
        // A null profile text is parsed as an empty one; a non-empty return from parseProfile is
        // the reason for the refusal.
        const std::string refused = parseProfile(profileText ? profileText : "", profile);
        if (!refused.empty()) {
            refuse(refused.c_str());
            return VELA_ERROR;
        }
        // The verdict's size was checked on entry, so the bool from writeVerdict needs no test.
        writeVerdict(judge(face, profile), *verdict);
        return VELA_OK;
    });
}

// Parses the profile only to check it; on a refusal the reason goes into message, cut to
// messageSize - 1 bytes at a UTF-8 character boundary and zero-padded, and -1 is returned even
// when no message buffer was given.
VELA_API int32_t VELA_CheckProfile(const char* profileText, char* message, int32_t messageSize) {
    return runExport(__func__, [&]() -> int32_t {
        Profile profile;
        const std::string refused = parseProfile(profileText ? profileText : "", profile);
        if (refused.empty()) return VELA_OK;
        if (message && messageSize > 0) copyTextField(refused, message, size_t(messageSize));
        return VELA_ERROR;
    });
}

}  // extern "C"
