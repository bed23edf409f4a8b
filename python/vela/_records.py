"""The public records of vela.h as ctypes structures (layouts checked against their sizes)."""
import ctypes

u8, i32, f32 = ctypes.c_uint8, ctypes.c_int32, ctypes.c_float


class ImageBuffer(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("dataSize", i32), ("width", i32), ("height", i32), ("isEncoded", i32)]


class OutputImage(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("dataSize", i32), ("width", i32), ("height", i32), ("isEncoded", i32)]


class CroppedImage(ctypes.Structure):
    _fields_ = [("image", ctypes.POINTER(OutputImage)), ("eyeAX", i32), ("eyeAY", i32), ("eyeBX", i32),
                ("eyeBY", i32), ("mouthX", i32), ("mouthY", i32), ("matrix", ctypes.c_void_p)]


class TemplateBuffer(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("size", ctypes.POINTER(i32))]


class PanelFrame(ctypes.Structure):
    _fields_ = [("left", i32), ("top", i32), ("right", i32), ("bottom", i32)]


class ImageAnalysisResult(ctypes.Structure):
    _fields_ = [
        ("backgroundBad", u8), ("exposureRangeBad", u8), ("detailClassA", u8), ("pad03", u8),
        ("cropOutsideRatio", f32), ("textureScore", f32),
        ("skinColourOk", u8), ("poseFrontal", u8), ("poseYawA", u8), ("poseYawB", u8),
        ("posePitchA", u8), ("posePitchB", u8), ("glasses", u8), ("glassesHeavy", u8),
        ("reserved14", u8), ("reserved15", u8), ("reserved16", u8), ("featureNotFound", u8),
        ("eyeStateA0", u8), ("eyeStateA2", u8), ("eyeSideTrained", u8), ("eyeSideMirrored", u8),
        ("eyeStateB2", u8), ("eyeStateB0", u8), ("redPupil", u8), ("mouthPatchFlagged", u8),
        ("mouthStateNotFirst", u8), ("mouthStateSecond", u8), ("pad22", u8 * 2),
        ("eyeAX", i32), ("eyeAY", i32), ("eyeBX", i32), ("eyeBY", i32), ("mouthX", i32), ("mouthY", i32),
        ("contrastOffset", f32), ("contrastGain", f32), ("faceCount", i32),
    ]

    # Every field a caller sees: the padding is left out.
    PUBLIC_FIELDS = tuple(name for name, _ in _fields_ if not name.startswith("pad"))


class VelaMeasures(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32), ("available", ctypes.c_uint32), ("analysisStatus", i32),
        ("width", i32), ("height", i32), ("eyesGiven", u8), ("greyscale", u8), ("pad16", u8 * 2),
        ("record", ImageAnalysisResult), ("faceBox", i32 * 4), ("eyeDistance", f32),
        ("eyeA", f32 * 2), ("eyeB", f32 * 2), ("yaw", f32), ("pitch", f32), ("roll", f32),
        ("eyeOpennessA", f32), ("eyeOpennessB", f32), ("mouthOpenness", f32),
        ("frameFaceCentreX", f32), ("frameChinY", f32), ("frameFaceWidth", f32),
        ("skinColourScore", f32), ("textureScore", f32), ("cropOutsideRatio", f32),
        ("contrastGain", f32), ("contrastOffset", f32), ("landmarks", f32 * 136),
        ("skinLightness", f32), ("skinA", f32), ("skinB", f32), ("skinColourDeviation", f32), ("smileScore", f32),
        ("mouthOpenScore", f32),
    ]


# VelaMeasures.available bits.
MEASURED_RECORD, MEASURED_EYES, MEASURED_LANDMARKS, MEASURED_ANGLES = 0x01, 0x02, 0x04, 0x08
MEASURED_FRAME, MEASURED_SCORES, MEASURED_FACE_BOX = 0x10, 0x20, 0x40
MEASURED_SKIN_TONE, MEASURED_SMILE, MEASURED_MOUTH_OPEN = 0x80, 0x100, 0x200


class VelaRequirement(ctypes.Structure):
    _fields_ = [("id", ctypes.c_char * 24), ("title", ctypes.c_char * 40), ("outcome", i32), ("hasValue", i32),
                ("value", f32), ("limit", f32), ("finding", ctypes.c_char * 160)]


class VelaVerdict(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("passed", i32), ("mainReason", i32), ("count", i32),
                ("requirements", VelaRequirement * 32)]


REQUIREMENT_OUTCOMES = {0: "passed", 1: "failed", 2: "off", 3: "not judged"}


for _record, _size in ((VelaMeasures, 756), (VelaRequirement, 240), (VelaVerdict, 7696), (ImageBuffer, 24), (OutputImage, 24), (CroppedImage, 40), (TemplateBuffer, 16),
                       (PanelFrame, 16), (ImageAnalysisResult, 72)):
    assert ctypes.sizeof(_record) == _size, f"{_record.__name__} must be {_size} bytes"
assert ImageAnalysisResult.faceCount.offset == 0x44 and ImageAnalysisResult.contrastOffset.offset == 0x3C
assert ImageAnalysisResult.mouthStateSecond.offset == 0x21 and ImageAnalysisResult.eyeAX.offset == 0x24
assert VelaMeasures.record.offset == 0x18 and VelaMeasures.skinColourScore.offset == 0xA8
assert VelaMeasures.landmarks.offset == 0xBC and VelaMeasures.smileScore.offset == 0x2EC
assert VelaMeasures.mouthOpenScore.offset == 0x2F0
