/*
 * Translates between the internal FaceMeasures and the caller's VelaMeasures record, whose size
 * field says how many bytes the caller's record holds, and writes a Verdict into the caller's
 * VelaVerdict. kFieldEnds lists where each field ends, so a caller's size is cut back to the last
 * whole field. kGroups pairs each availability bit with the end of its group's last field, so a
 * group the caller's record cannot hold whole is cleared from the available mask. writeMeasures
 * builds a zeroed full record and copies only the usable prefix to the caller. readMeasures copies
 * that prefix into a zeroed full record and trusts only the groups that fit.
 */
#include "api/measures_record.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace vela {

namespace {

// The byte offset just past a member of VelaMeasures; for example, a 4-byte float at offset 100
// ends at 104.
#define VELA_FIELD_END(field) (offsetof(VelaMeasures, field) + sizeof(VelaMeasures::field))

// The end of every field after the header, in order: a caller's size is cut back to one of these.
const size_t kFieldEnds[] = {
    VELA_FIELD_END(record),         VELA_FIELD_END(faceBox),       VELA_FIELD_END(eyeDistance),
    VELA_FIELD_END(eyeA),           VELA_FIELD_END(eyeB),          VELA_FIELD_END(yaw),
    VELA_FIELD_END(pitch),          VELA_FIELD_END(roll),          VELA_FIELD_END(eyeOpennessA),
    VELA_FIELD_END(eyeOpennessB),   VELA_FIELD_END(mouthOpenness), VELA_FIELD_END(frameFaceCentreX),
    VELA_FIELD_END(frameChinY),     VELA_FIELD_END(frameFaceWidth), VELA_FIELD_END(skinColourScore),
    VELA_FIELD_END(textureScore),   VELA_FIELD_END(cropOutsideRatio), VELA_FIELD_END(contrastGain),
    VELA_FIELD_END(contrastOffset), VELA_FIELD_END(landmarks),     VELA_FIELD_END(skinLightness),
    VELA_FIELD_END(skinA),          VELA_FIELD_END(skinB),         VELA_FIELD_END(skinColourDeviation),
    VELA_FIELD_END(smileScore),     VELA_FIELD_END(mouthOpenScore),
};

// Each availability group and the end of its last field.
struct Group {
    // One VELA_MEASURED_* flag of the available mask.
    uint32_t bit;
    // The group counts as present only when the usable bytes reach this offset.
    size_t end;
};
// A group whose fields lie apart, like the landmark one (openness values before the frame fields,
// the point array after the contrast values), needs the record to reach its last field.
const Group kGroups[] = {
    {VELA_MEASURED_RECORD, VELA_FIELD_END(record)},
    {VELA_MEASURED_FACE_BOX, VELA_FIELD_END(faceBox)},
    {VELA_MEASURED_EYES, VELA_FIELD_END(eyeB)},
    {VELA_MEASURED_ANGLES, VELA_FIELD_END(roll)},
    {VELA_MEASURED_LANDMARKS, VELA_FIELD_END(landmarks)},
    {VELA_MEASURED_FRAME, VELA_FIELD_END(frameFaceWidth)},
    {VELA_MEASURED_SCORES, VELA_FIELD_END(contrastOffset)},
    {VELA_MEASURED_SKIN_TONE, VELA_FIELD_END(skinColourDeviation)},
    {VELA_MEASURED_SMILE, VELA_FIELD_END(smileScore)},
    {VELA_MEASURED_MOUTH_OPEN, VELA_FIELD_END(mouthOpenScore)},
};

#undef VELA_FIELD_END

// usableSize starts from VELA_MEASURES_MIN_SIZE, and the record-skipping copies in writeMeasures
// start at the record's end, so the header must end exactly where the record does.
static_assert(VELA_MEASURES_MIN_SIZE == offsetof(VelaMeasures, record) + sizeof(ImageAnalysisResult),
              "the header ends with the record");

// The part of a record of the caller's size that holds whole fields.
size_t usableSize(uint32_t callerSize) {
    // Starts from the header, which every accepted size reaches; each field end within the
    // caller's size raises it, so a size ending mid-field stops at the field before. For example,
    // fields ending at 96 and 104 and a caller size of 100 give 96.
    size_t usable = VELA_MEASURES_MIN_SIZE;
    for (size_t end : kFieldEnds)
        if (end <= callerSize) usable = end;
    return usable;
}

// Clears the bit of each group whose last field lies past the usable bytes, whether or not the
// analysis produced it.
uint32_t fittingGroups(uint32_t available, size_t usable) {
    for (const Group& g : kGroups)
        if (g.end > usable) available &= ~g.bit;
    return available;
}

}  // namespace

// Capacity must be at least 1, since capacity - 1 would wrap at 0; the field is always
// zero-terminated and zero-filled to its end.
void copyTextField(const std::string& text, char* target, size_t capacity) {
    // A cut on a UTF-8 continuation byte (top bits 10) moves back to that character's start. For
    // example, with a 2-byte character at bytes 4 and 5 and capacity 6, the cut at 5 backs up to 4
    // and the character is dropped whole.
    size_t length = std::min(text.size(), capacity - 1);
    while (length > 0 && length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    std::memcpy(target, text.data(), length);
    std::memset(target + length, 0, capacity - length);
}

// Returns false only for a record smaller than the header; on true, the caller's size field is
// kept and every byte after it up to the usable size is overwritten.
bool writeMeasures(const FaceMeasures& m, VelaMeasures& out) {
    if (out.size < VELA_MEASURES_MIN_SIZE) return false;
    // Zero-initialised, so fields of groups the analysis did not produce reach the caller as
    // zeros.
    VelaMeasures full{};
    uint32_t available = 0;
    full.analysisStatus = m.analysisStatus;
    full.width = m.imageSize.width;
    full.height = m.imageSize.height;
    full.eyesGiven = m.eyesGiven;
    full.greyscale = m.greyscale;
    // The comma operator sets the bit and copies the record in one statement under the if.
    if (m.hasRecord) available |= VELA_MEASURED_RECORD, full.record = m.record;
    if (m.hasFaceBox) {
        available |= VELA_MEASURED_FACE_BOX;
        // The box goes out as left, top, right, bottom with right and bottom exclusive; for
        // example, x 10 and width 50 give 10 and 60.
        const int32_t box[4] = {m.faceBox.x, m.faceBox.y, m.faceBox.x + m.faceBox.width, m.faceBox.y + m.faceBox.height};
        std::copy(box, box + 4, full.faceBox);
    }
    if (m.hasEyes) {
        available |= VELA_MEASURED_EYES;
        full.eyeDistance = m.eyeDistance;
        full.eyeA[0] = m.eyeA.x, full.eyeA[1] = m.eyeA.y;
        full.eyeB[0] = m.eyeB.x, full.eyeB[1] = m.eyeB.y;
    }
    if (m.hasAngles) {
        available |= VELA_MEASURED_ANGLES;
        full.yaw = float(m.angles.yaw), full.pitch = float(m.angles.pitch), full.roll = float(m.angles.roll);
    }
    if (m.hasLandmarks) {
        available |= VELA_MEASURED_LANDMARKS;
        full.eyeOpennessA = m.eyeOpennessA, full.eyeOpennessB = m.eyeOpennessB, full.mouthOpenness = m.mouthOpenness;
        // Landmark i fills entries 2i (x) and 2i+1 (y); for example, landmark 3 fills 6 and 7.
        for (int i = 0; i < kLandmarkCount; ++i)
            full.landmarks[2 * i] = m.landmarks[size_t(i)].x, full.landmarks[2 * i + 1] = m.landmarks[size_t(i)].y;
    }
    if (m.hasFrame) {
        available |= VELA_MEASURED_FRAME;
        full.frameFaceCentreX = m.frame.faceCentreX, full.frameChinY = m.frame.chinY;
        full.frameFaceWidth = m.frame.faceWidth;
    }
    if (m.hasScores) {
        available |= VELA_MEASURED_SCORES;
        full.skinColourScore = m.scores.skinColour, full.textureScore = m.scores.texture;
        full.cropOutsideRatio = m.scores.cropOutside;
        full.contrastGain = m.scores.contrastGain, full.contrastOffset = m.scores.contrastOffset;
    }
    if (m.hasSkinTone) {
        available |= VELA_MEASURED_SKIN_TONE;
        full.skinLightness = m.skinTone.lightness, full.skinA = m.skinTone.a, full.skinB = m.skinTone.b;
        full.skinColourDeviation = m.skinTone.deviation;
    }
    if (m.hasSmile) available |= VELA_MEASURED_SMILE, full.smileScore = m.smile;
    if (m.hasMouthOpen) available |= VELA_MEASURED_MOUTH_OPEN, full.mouthOpenScore = m.mouthOpen;
    // A group that was produced but lies beyond the caller's size is neither reported nor written.
    const size_t usable = usableSize(out.size);
    full.available = fittingGroups(available, usable);

    // Copying starts after the size field, so the caller's own size is never overwritten.
    const size_t afterSize = sizeof(full.size);
    const size_t recordStart = offsetof(VelaMeasures, record), recordEnd = recordStart + sizeof(full.record);
    auto* target = reinterpret_cast<unsigned char*>(&out);
    const auto* source = reinterpret_cast<const unsigned char*>(&full);
    // Without a record, the caller's record bytes are left as they were: two copies cover the
    // bytes before and after it.
    if (m.hasRecord) {
        std::memcpy(target + afterSize, source + afterSize, usable - afterSize);
    } else {
        std::memcpy(target + afterSize, source + afterSize, recordStart - afterSize);
        // usable is at least recordEnd, since the header ends with the record, so this length
        // cannot underflow.
        std::memcpy(target + recordEnd, source + recordEnd, usable - recordEnd);
    }
    return true;
}

bool readMeasures(const VelaMeasures& in, FaceMeasures& m) {
    // Same size rule as writeMeasures; on false, m is left untouched.
    if (in.size < VELA_MEASURES_MIN_SIZE) return false;
    // Bytes beyond the caller's usable size stay zero, so a shorter record reads as one without
    // the later groups.
    VelaMeasures full{};
    const size_t usable = usableSize(in.size);
    // Only whole fields within the caller's size are copied, never more than sizeof(VelaMeasures),
    // since every field end lies inside it.
    std::memcpy(&full, &in, usable);
    // Bits the caller set for groups its size cannot hold are dropped, so no field past the usable
    // bytes is ever trusted.
    const uint32_t available = fittingGroups(full.available, usable);

    FaceMeasures r;
    // landmarksDecide is not part of the record; it is always set from kLandmarkRulesAdopted.
    r.landmarksDecide = kLandmarkRulesAdopted;
    r.analysisStatus = full.analysisStatus;
    r.imageSize = cv::Size(full.width, full.height);
    r.eyesGiven = full.eyesGiven != 0;
    r.greyscale = full.greyscale != 0;
    r.hasRecord = available & VELA_MEASURED_RECORD;
    if (r.hasRecord) r.record = full.record;
    r.hasFaceBox = available & VELA_MEASURED_FACE_BOX;
    // Right and bottom are turned back into width and height; for example, 10 and 60 give width
    // 50.
    if (r.hasFaceBox)
        r.faceBox = cv::Rect(full.faceBox[0], full.faceBox[1], full.faceBox[2] - full.faceBox[0],
                             full.faceBox[3] - full.faceBox[1]);
    r.hasEyes = available & VELA_MEASURED_EYES;
    if (r.hasEyes) {
        r.eyeDistance = full.eyeDistance;
        r.eyeA = cv::Point2f(full.eyeA[0], full.eyeA[1]);
        r.eyeB = cv::Point2f(full.eyeB[0], full.eyeB[1]);
    }
    r.hasAngles = available & VELA_MEASURED_ANGLES;
    if (r.hasAngles) r.angles = HeadAngles{full.yaw, full.pitch, full.roll};
    r.hasLandmarks = available & VELA_MEASURED_LANDMARKS;
    if (r.hasLandmarks) {
        r.eyeOpennessA = full.eyeOpennessA, r.eyeOpennessB = full.eyeOpennessB, r.mouthOpenness = full.mouthOpenness;
        for (int i = 0; i < kLandmarkCount; ++i)
            r.landmarks[size_t(i)] = cv::Point2f(full.landmarks[2 * i], full.landmarks[2 * i + 1]);
    }
    r.hasFrame = available & VELA_MEASURED_FRAME;
    if (r.hasFrame) r.frame = PortraitFrame{full.frameFaceCentreX, full.frameChinY, full.frameFaceWidth};
    r.hasScores = available & VELA_MEASURED_SCORES;
    if (r.hasScores)
        r.scores = CheckScores{full.skinColourScore, full.textureScore, full.cropOutsideRatio, full.contrastGain,
                               full.contrastOffset};
    r.hasSkinTone = available & VELA_MEASURED_SKIN_TONE;
    if (r.hasSkinTone)
        r.skinTone = SkinTone{full.skinLightness, full.skinA, full.skinB, full.skinColourDeviation};
    r.hasSmile = available & VELA_MEASURED_SMILE;
    if (r.hasSmile) r.smile = full.smileScore;
    r.hasMouthOpen = available & VELA_MEASURED_MOUTH_OPEN;
    if (r.hasMouthOpen) r.mouthOpen = full.mouthOpenScore;
    // Built in a local and assigned at the end, so m changes only once the whole record has been
    // read.
    m = r;
    return true;
}

// Returns false for a record smaller than its header; otherwise it writes as many requirement
// results as the caller's record has room for.
bool writeVerdict(const Verdict& verdict, VelaVerdict& out) {
    if (out.size < VELA_VERDICT_MIN_SIZE) return false;
    // Counts whole VelaRequirement entries past the header, capped by the library's
    // sizeof(VelaVerdict); for example, a header plus 2.5 entries' worth of bytes gives room 2.
    const size_t room = (std::min<size_t>(out.size, sizeof(VelaVerdict)) - VELA_VERDICT_MIN_SIZE) /
                        sizeof(VelaRequirement);
    // Requirements beyond the room are dropped, while passed and mainReason still describe the
    // whole verdict, and count tells the caller how many entries were written.
    const size_t count = std::min(room, verdict.requirements.size());
    out.passed = verdict.passed ? 1 : 0;
    out.mainReason = verdict.mainReason;
    out.count = int32_t(count);
    for (size_t i = 0; i < count; ++i) {
        const RequirementResult& r = verdict.requirements[i];
        VelaRequirement& target = out.requirements[i];
        copyTextField(r.id, target.id, sizeof target.id);
        copyTextField(r.title, target.title, sizeof target.title);
        copyTextField(r.finding, target.finding, sizeof target.finding);
        // Any outcome other than Passed, Failed or Off is reported as not judged.
        target.outcome = r.outcome == RequirementOutcome::Passed   ? VELA_REQUIREMENT_PASSED
                         : r.outcome == RequirementOutcome::Failed ? VELA_REQUIREMENT_FAILED
                         : r.outcome == RequirementOutcome::Off    ? VELA_REQUIREMENT_OFF
                                                                   : VELA_REQUIREMENT_NOT_JUDGED;
        target.hasValue = r.hasValue ? 1 : 0;
        // Without a value, both value and limit read 0, so a caller tells them apart only through
        // hasValue.
        target.value = r.hasValue ? r.value : 0;
        target.limit = r.hasValue ? r.limit : 0;
    }
    return true;
}

}  // namespace vela
