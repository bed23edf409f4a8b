"""vela for Python: face photograph analysis for identity documents, over the library's C interface.

Images go in as numpy arrays (height x width x 3, uint8, blue-green-red as OpenCV reads them;
grey and 4-channel arrays are converted), as the bytes of an encoded file (used as stored), or
as a file path (decoded with OpenCV, the JPEG Exif orientation applied). Results come out as dicts and numpy arrays: every
image and array the library hands out is copied and released before a function returns.

The library is found through the environment variable VELA_LIBRARY (the path of libvela.so),
next to this package, in the build folder of the checkout, or on the system's library path.
Functions whose export the loaded library does not have, or that the checkout's
include/vela/vela.h (or the file named by VELA_HEADER) does not declare yet, raise `Unavailable`;
see `available()`.

Calls release the interpreter lock while the library works, so threads run analyses at once.
"""
import ctypes
import os

import numpy as np

from . import _records as rec
from ._library import load as _load
from ._version import VERSION as __version__

__all__ = ["VelaError", "NoFaceError", "Unavailable", "analyse", "crop", "extract_template", "compare",
           "locate_faces", "white_balance", "find_panel_frame", "flush_memory", "available", "library_path"]

OK, ERROR, BUFFER_TOO_SMALL, NOT_OWNED, NO_FACE = 0, -1, -3, -33, -48
_STATUS_NAMES = {OK: "VELA_OK", ERROR: "VELA_ERROR", BUFFER_TOO_SMALL: "VELA_BUFFER_TOO_SMALL",
                 NOT_OWNED: "VELA_NOT_OWNED", NO_FACE: "VELA_NO_FACE"}

_lib, _path = _load()


class VelaError(RuntimeError):
    """A library function returned a failure status (`status`)."""

    def __init__(self, function, status, detail=""):
        self.function = function
        self.status = status
        name = _STATUS_NAMES.get(status, f"status {status}")
        super().__init__(f"{function} returned {name}" + (f": {detail}" if detail else ""))


class NoFaceError(VelaError):
    """The analysis found no face."""


class Unavailable(NotImplementedError):
    """The loaded libvela.so does not export the function this call needs."""


def library_path():
    """The path of the loaded libvela.so."""
    return _path


def available():
    """The names of the library functions this package can call with the loaded library."""
    return sorted(_lib.functions)


def _need(*names):
    for name in names:
        if not _lib.has(name):
            raise Unavailable(f"{_path} does not export {name}")


# ---- images in ---------------------------------------------------------------------------------

class _Input:
    """An ImageBuffer over a numpy array or encoded bytes; keeps the memory alive for the call."""

    def __init__(self, image):
        if isinstance(image, (str, os.PathLike)):
            image = _read_file(os.fspath(image))
        if isinstance(image, (bytes, bytearray, memoryview)):
            data = bytes(image)
            if not data:
                raise ValueError("empty image bytes")
            self.keep = ctypes.create_string_buffer(data, len(data))
            self.buffer = rec.ImageBuffer(ctypes.cast(self.keep, ctypes.c_void_p), len(data), 0, 0, 1)
            return
        pixels = _bgr(image)
        self.keep = pixels
        self.buffer = rec.ImageBuffer(pixels.ctypes.data, pixels.nbytes, pixels.shape[1], pixels.shape[0], 0)

    def pointer(self):
        return ctypes.byref(self.buffer)


def _read_file(path):
    """A photo file decoded as OpenCV reads it (the JPEG Exif orientation applied), so that every
    function sees the same pixels and the points of one fit the others."""
    import cv2  # Debian: python3-opencv

    if not os.path.isfile(path):
        raise FileNotFoundError(path)
    pixels = cv2.imread(path, cv2.IMREAD_COLOR)
    if pixels is None:
        raise ValueError(f"{path}: not an image file OpenCV can decode")
    return pixels


def _bgr(image):
    """A C-contiguous height x width x 3 uint8 array from a numpy image."""
    pixels = np.asarray(image)
    if pixels.dtype != np.uint8:
        raise TypeError(f"images must be uint8 arrays, not {pixels.dtype}")
    if pixels.ndim == 2:
        pixels = np.repeat(pixels[:, :, None], 3, axis=2)
    elif pixels.ndim == 3 and pixels.shape[2] == 4:
        pixels = pixels[:, :, :3]
    elif pixels.ndim == 3 and pixels.shape[2] == 1:
        pixels = np.repeat(pixels, 3, axis=2)
    if pixels.ndim != 3 or pixels.shape[2] != 3:
        raise ValueError(f"images must be height x width (x 1, 3 or 4), not {pixels.shape}")
    if pixels.shape[0] == 0 or pixels.shape[1] == 0:
        raise ValueError("empty image")
    return np.ascontiguousarray(pixels)


# ---- images out --------------------------------------------------------------------------------

def _copy_output(image_ptr):
    """A numpy copy of an OutputImage the library handed out (height x width x channels)."""
    image = image_ptr.contents
    if not image.data or image.width <= 0 or image.height <= 0:
        return np.zeros((0, 0, 3), np.uint8)
    raw = ctypes.string_at(image.data, image.dataSize)
    channels = image.dataSize // (image.width * image.height)
    return np.frombuffer(raw, np.uint8).reshape(image.height, image.width, channels).copy()


def _record_dict(result):
    out = {name: getattr(result, name) for name in rec.ImageAnalysisResult.PUBLIC_FIELDS}
    for name in ("cropOutsideRatio", "textureScore", "contrastOffset", "contrastGain"):
        out[name] = float(out[name])
    return out


def _record_from(analysis):
    """An ImageAnalysisResult from a dict as analyse() returns it (only the points matter)."""
    result = rec.ImageAnalysisResult()
    for name in ("eyeAX", "eyeAY", "eyeBX", "eyeBY", "mouthX", "mouthY"):
        setattr(result, name, int(analysis.get(name, 0)))
    return result


def _put_eyes(result, eyes):
    (x1, y1), (x2, y2) = eyes
    # The left-hand eye of the image is eye B, as for located eyes, so crops come out upright.
    left, right = sorted([(int(x1), int(y1)), (int(x2), int(y2))])
    result.eyeBX, result.eyeBY = left
    result.eyeAX, result.eyeAY = right


# ---- the functions -----------------------------------------------------------------------------

def analyse(image, eyes=None):
    """Runs the quality analysis and returns every field of the result record as a dict.

    eyes: ((x1, y1), (x2, y2)), the two eye centres in image pixels (either order); the face is
    then taken from the eyes instead of searched for. Raises NoFaceError when no face is found
    and VelaError for an image the library cannot use.
    """
    result = rec.ImageAnalysisResult()
    if eyes is not None:
        _put_eyes(result, eyes)
    options = 0 if eyes is not None else 1
    _need("VELA_RunImageAnalysisEx")
    source = _Input(image)
    status = _lib.VELA_RunImageAnalysisEx(source.pointer(), ctypes.byref(result), options)
    if status == NO_FACE:
        raise NoFaceError("VELA_RunImageAnalysisEx", status, "no face found")
    if status != OK:
        raise VelaError("VELA_RunImageAnalysisEx", status, "the image cannot be analysed")
    return _record_dict(result)


def crop(image, analysis=None, eyes=None, contrast=None, brightness=None):
    """Cuts the face out as a 480 x 640 document portrait.

    The eyes and mouth come from `analysis` (a dict from analyse()) or from `eyes`
    ((x1, y1), (x2, y2)); with neither, the photo is analysed first. With contrast and/or
    brightness, the crop is adjusted as v * contrast + brightness (the analysis suggests
    contrastGain and contrastOffset). Returns {"image": array, "eyeA": (x, y), "eyeB": (x, y),
    "mouth": (x, y)} in crop pixels.
    """
    _need("VELA_CropPicture", "VELA_FreeCroppedImage")
    source = _Input(image)
    if eyes is not None:
        record = rec.ImageAnalysisResult()
        _put_eyes(record, eyes)
    else:
        record = _record_from(analysis if analysis is not None else analyse(image))
    out = ctypes.POINTER(rec.CroppedImage)()
    status = _lib.VELA_CropPicture(source.pointer(), record, ctypes.byref(out))
    if status != OK or not out:
        raise VelaError("VELA_CropPicture", status, "the face cannot be cut out")
    try:
        cropped = out.contents
        if contrast is not None or brightness is not None:
            _need("VELA_ChangeContrastAndBrightness", "VELA_FreeImage")
            adjusted = ctypes.POINTER(rec.OutputImage)()
            status = _lib.VELA_ChangeContrastAndBrightness(out, ctypes.byref(adjusted),
                                                           1.0 if contrast is None else float(contrast),
                                                           0.0 if brightness is None else float(brightness))
            if status != OK:
                raise VelaError("VELA_ChangeContrastAndBrightness", status)
            try:
                pixels = _copy_output(adjusted)
            finally:
                _lib.VELA_FreeImage(ctypes.byref(adjusted))
        else:
            pixels = _copy_output(cropped.image)
        return {"image": pixels, "eyeA": (cropped.eyeAX, cropped.eyeAY), "eyeB": (cropped.eyeBX, cropped.eyeBY),
                "mouth": (cropped.mouthX, cropped.mouthY)}
    finally:
        _lib.VELA_FreeCroppedImage(ctypes.byref(out))


def extract_template(image):
    """The face template of a photo: {"template": bytes (521 for this library), "quality": 0..100,
    "face": the normalised face the template was made from, as an array}."""
    _need("VELA_ExtractTemplateEx", "VELA_FreeImage")
    source = _Input(image)
    capacity = 1024
    for _ in range(2):
        storage = ctypes.create_string_buffer(capacity)
        size = ctypes.c_int32(capacity)
        buffer = rec.TemplateBuffer(ctypes.cast(storage, ctypes.c_void_p), ctypes.pointer(size))
        face = ctypes.POINTER(rec.OutputImage)()
        status = _lib.VELA_ExtractTemplateEx(source.pointer(), ctypes.byref(buffer), ctypes.byref(face))
        if status == BUFFER_TOO_SMALL and size.value > capacity:
            capacity = size.value
            continue
        if status != OK:
            raise VelaError("VELA_ExtractTemplateEx", status, "no face template could be made")
        try:
            pixels = _copy_output(face) if face else None
        finally:
            if face:
                _lib.VELA_FreeImage(ctypes.byref(face))
        data = storage.raw[:size.value]
        return {"template": data, "quality": data[4] if len(data) > 4 else 0, "face": pixels}
    raise VelaError("VELA_ExtractTemplateEx", BUFFER_TOO_SMALL)


def compare(a, b):
    """The similarity of two serialised templates (bytes): 1 - |a - b| / 2 of the unit vectors, so
    1 identical, 0.293 orthogonal, 0 opposite."""
    _need("VELA_CompareFaces")
    a, b = bytes(a), bytes(b)
    keep = [ctypes.create_string_buffer(t, len(t)) for t in (a, b)]
    sizes = [ctypes.c_int32(len(t)) for t in (a, b)]
    buffers = [rec.TemplateBuffer(ctypes.cast(k, ctypes.c_void_p), ctypes.pointer(s)) for k, s in zip(keep, sizes)]
    score = ctypes.c_float()
    status = _lib.VELA_CompareFaces(buffers[0], buffers[1], ctypes.byref(score))
    if status != OK:
        raise VelaError("VELA_CompareFaces", status, "not two comparable face templates")
    return float(score.value)


def locate_faces(image):
    """Every face found (50 x 50 pixels and more): an int32 array of rows left, top, right, bottom."""
    _need("VELA_LocateFaces", "VELA_SvDestroyRectangles")
    source = _Input(image)
    rectangles = ctypes.POINTER(ctypes.c_int32)()
    count = ctypes.c_int32(0)
    status = _lib.VELA_LocateFaces(source.pointer(), ctypes.byref(rectangles), ctypes.byref(count))
    if status != OK:
        raise VelaError("VELA_LocateFaces", status)
    try:
        if count.value <= 0 or not rectangles:
            return np.zeros((0, 4), np.int32)
        return np.ctypeslib.as_array(rectangles, shape=(count.value * 4,)).reshape(count.value, 4).copy()
    finally:
        if rectangles:
            _lib.VELA_SvDestroyRectangles(ctypes.byref(rectangles))


def white_balance(image):
    """The colour-balance compensation steps (step0, step1), each -9..9; (0, 0) is neutral."""
    _need("VELA_EvalWhiteBalanceCompensation")
    source = _Input(image)
    steps = (ctypes.c_int32 * 2)()
    status = _lib.VELA_EvalWhiteBalanceCompensation(source.pointer(), steps)
    if status != OK:
        raise VelaError("VELA_EvalWhiteBalanceCompensation", status, "no usable colour in the middle band")
    return int(steps[0]), int(steps[1])


def find_panel_frame(image):
    """A bright backdrop panel on the bottom edge as {"left", "top", "right", "bottom"}, or None."""
    _need("VELA_FindPanelFrame")
    source = _Input(image)
    frame = rec.PanelFrame()
    if _lib.VELA_FindPanelFrame(source.pointer(), ctypes.byref(frame)) != OK:
        return None
    return {"left": frame.left, "top": frame.top, "right": frame.right, "bottom": frame.bottom}


def flush_memory():
    """Releases everything the library still holds for this process."""
    _need("VELA_FlushMemory")
    _lib.VELA_FlushMemory()
