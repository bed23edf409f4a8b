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


for _record, _size in ((ImageBuffer, 24), (OutputImage, 24), (CroppedImage, 40), (TemplateBuffer, 16),
                       (PanelFrame, 16), (ImageAnalysisResult, 72)):
    assert ctypes.sizeof(_record) == _size, f"{_record.__name__} must be {_size} bytes"
assert ImageAnalysisResult.faceCount.offset == 0x44 and ImageAnalysisResult.contrastOffset.offset == 0x3C
assert ImageAnalysisResult.mouthStateSecond.offset == 0x21 and ImageAnalysisResult.eyeAX.offset == 0x24
