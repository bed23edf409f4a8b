"""vela for Python: face photograph analysis for identity documents, over the library's C interface.

Images go in as numpy arrays (height x width x 3, uint8, blue-green-red as OpenCV reads them;
grey and 4-channel arrays are converted), as the bytes of an encoded file (decoded by the library,
used as stored), or as a file path (read by the library's file reader, VELA_ReadImageFile: the
header checked before decoding against the pixel limit, cut-short or damaged JPEG and PNG files
refused with ImageFileError naming the file, the JPEG Exif orientation applied). Results come out
as dicts and numpy arrays: every image and array the library hands out is copied and released
before a function returns.

The library is found through the environment variable VELA_LIBRARY (the path of libvela.so),
next to this package, in the build folder of the checkout, or on the system's library path.
Functions whose export the loaded library does not have (an older copy) raise `Unavailable`;
see `available()`. A failure (-1) carries the library's message from VELA_GetLastError.

Calls release the interpreter lock while the library works, so threads run analyses at once.
"""
import ctypes
import errno
import os

import numpy as np

from . import _records as rec
from ._library import load as _load
from ._library import MATCH_THRESHOLDS as _MATCH_THRESHOLDS
from ._version import VERSION as __version__

__all__ = ["VelaError", "NoFaceError", "ImageFileError", "Unavailable", "analyse", "measure", "verdict", "check_profile", "crop",
           "extract_template", "compare", "match_threshold", "is_match", "WatchList", "locate_faces", "white_balance",
           "find_panel_frame", "flush_memory", "available", "library_path"]

OK, ERROR, BUFFER_TOO_SMALL, NOT_OWNED, NO_FACE = 0, -1, -3, -33, -48
_STATUS_NAMES = {OK: "VELA_OK", ERROR: "VELA_ERROR", BUFFER_TOO_SMALL: "VELA_BUFFER_TOO_SMALL",
                 NOT_OWNED: "VELA_NOT_OWNED", NO_FACE: "VELA_NO_FACE"}

_lib, _path = _load()


def _last_error():
    """The calling thread's last error message from the library ("" when there is none)."""
    if not _lib.has("VELA_GetLastError"):
        return ""
    length = _lib.VELA_GetLastError(None, 0)
    if length <= 0:
        return ""
    buffer = ctypes.create_string_buffer(length + 1)
    _lib.VELA_GetLastError(buffer, length + 1)
    return buffer.value.decode("utf-8", "replace")


class VelaError(RuntimeError):
    """A library function returned a failure status (`status`); after -1, `message` holds the
    library's own message (constructed on the thread that made the call)."""

    def __init__(self, function, status, detail=""):
        self.function = function
        self.status = status
        self.message = _last_error() if status == ERROR else ""
        if self.message:
            detail = f"{detail}; {self.message}" if detail else self.message
        name = _STATUS_NAMES.get(status, f"status {status}")
        super().__init__(f"{function} returned {name}" + (f": {detail}" if detail else ""))


class NoFaceError(VelaError):
    """The analysis found no face."""


class ImageFileError(VelaError, ValueError):
    """An image file the library cannot read (cannot be opened, empty, damaged or cut short, above
    the pixel limit, not an image); the message names the file (`path`) and the library's reason
    (`reason`, without the file name)."""

    def __init__(self, function, status, path):
        self.path = path
        message = _last_error() if status == ERROR else ""
        named = message.find(f"{path}: ")
        self.reason = message[named + len(path) + 2:] if named >= 0 else "unreadable image file"
        super().__init__(function, status, "" if named >= 0 else f"{path}: {self.reason}")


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
    """An ImageBuffer over a numpy array, encoded bytes or the pixels of a file the library read;
    keeps the memory alive for the call. `path` names the file (None for arrays and bytes)."""

    def __init__(self, image):
        self.path = None
        if isinstance(image, (str, os.PathLike)):
            self.path = os.fspath(image)
            image = _read_file(self.path)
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
    """The pixels of a photo file as the library reads every file (VELA_ReadImageFile), so that
    every function sees the pixels the library's path functions see and the points of one fit
    the others. Raises FileNotFoundError, or ImageFileError with the library's reason."""
    _need("VELA_ReadImageFile", "VELA_FreeImage")
    if not os.path.isfile(path):
        raise FileNotFoundError(errno.ENOENT, "no such file", path)
    image = ctypes.POINTER(rec.OutputImage)()
    status = _lib.VELA_ReadImageFile(os.fsencode(path), ctypes.byref(image))
    if status != OK or not image:
        raise ImageFileError("VELA_ReadImageFile", status, path)
    try:
        return _copy_output(image)
    finally:
        _lib.VELA_FreeImage(ctypes.byref(image))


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
    and VelaError for an image the library cannot use; a path the library cannot read (damaged
    or cut short, above the pixel limit, not an image) raises ImageFileError naming the file, as
    in every function that takes a path.
    """
    result = rec.ImageAnalysisResult()
    if eyes is not None:
        _put_eyes(result, eyes)
    options = 0 if eyes is not None else 1
    _need("VELA_RunImageAnalysisEx")
    source = _Input(image)
    status = _lib.VELA_RunImageAnalysisEx(source.pointer(), ctypes.byref(result), options)
    if status == NO_FACE:
        raise NoFaceError("VELA_RunImageAnalysisEx", status,
                          f"{source.path}: no face found" if source.path else "no face found")
    if status != OK:
        raise VelaError("VELA_RunImageAnalysisEx", status, "the image cannot be analysed")
    return _record_dict(result)


def _point(xy):
    return [float(xy[0]), float(xy[1])]


def measure(image, eyes=None):
    """Analyses the photo and measures the face: a dict with

    - "analysisStatus": 0, or NO_FACE (-48) when the analysis found no face;
    - "record": every field of the result record (None without a face);
    - "landmarks" (68 [x, y]), "eyeA", "eyeB" ([x, y], the record's sides), "eyeDistance",
      "yaw", "pitch", "roll" (degrees; yaw > 0: the nose towards the image's right; pitch > 0:
      chin raised), "eyeOpennessA", "eyeOpennessB", "mouthOpenness": None when not measured
      (without landmarks the eyes are the record's points);
    - "faceBox" (left, top, right, bottom) or None; "greyscale"; "width", "height";
    - "frame" ({"faceCentreX", "chinY", "faceWidth"} in the standard 3:4 portrait) or None;
    - "scores" ({"skinColour", "texture", "cropOutside", "contrastGain", "contrastOffset"}) or None;
    - "skinTone" ({"lightness", "a", "b", "deviation"}: the cheeks' CIE L*a*b* colour and how far it
      lies outside natural skin colours) or None (no eyes, or a greyscale photo);
    - "smile" (the smile network's probability 0 .. 1) or None;
    - "mouthOpen" (the mouth-open model's probability 0 .. 1) or None (no landmarks).

    A face too small for the analysis comes back with analysisStatus -48, its faceBox and an
    estimated eyeDistance. verdict() accepts this dict. Raises VelaError for an image the
    library cannot use.
    """
    _need("VELA_MeasureFaceEx")
    m = rec.VelaMeasures()
    m.size = ctypes.sizeof(m)
    if eyes is not None:
        _put_eyes(m.record, eyes)
    source = _Input(image)
    status = _lib.VELA_MeasureFaceEx(source.pointer(), ctypes.byref(m), 0 if eyes is not None else 1)
    if status not in (OK, NO_FACE):
        raise VelaError("VELA_MeasureFaceEx", status, "the image cannot be analysed")
    return _measures_dict(m)


def _measures_dict(m):
    has = lambda bit: bool(m.available & bit)  # noqa: E731
    landmarks, eyes, angles = has(rec.MEASURED_LANDMARKS), has(rec.MEASURED_EYES), has(rec.MEASURED_ANGLES)
    value = lambda known, v: float(v) if known else None  # noqa: E731
    return {
        "analysisStatus": m.analysisStatus,
        "width": m.width, "height": m.height, "eyesGiven": bool(m.eyesGiven), "greyscale": bool(m.greyscale),
        "record": _record_dict(m.record) if has(rec.MEASURED_RECORD) else None,
        "faceBox": tuple(m.faceBox) if has(rec.MEASURED_FACE_BOX) else None,
        "landmarks": [_point(m.landmarks[2 * i:2 * i + 2]) for i in range(68)] if landmarks else None,
        "eyeA": _point(m.eyeA) if eyes else None,
        "eyeB": _point(m.eyeB) if eyes else None,
        "eyeDistance": value(eyes, m.eyeDistance),
        "yaw": value(angles, m.yaw), "pitch": value(angles, m.pitch), "roll": value(angles, m.roll),
        "eyeOpennessA": value(landmarks, m.eyeOpennessA), "eyeOpennessB": value(landmarks, m.eyeOpennessB),
        "mouthOpenness": value(landmarks, m.mouthOpenness),
        "frame": {"faceCentreX": m.frameFaceCentreX, "chinY": m.frameChinY, "faceWidth": m.frameFaceWidth}
        if has(rec.MEASURED_FRAME) else None,
        "scores": {"skinColour": m.skinColourScore, "texture": m.textureScore, "cropOutside": m.cropOutsideRatio,
                   "contrastGain": m.contrastGain, "contrastOffset": m.contrastOffset}
        if has(rec.MEASURED_SCORES) else None,
        "skinTone": {"lightness": m.skinLightness, "a": m.skinA, "b": m.skinB, "deviation": m.skinColourDeviation}
        if has(rec.MEASURED_SKIN_TONE) else None,
        "smile": value(has(rec.MEASURED_SMILE), m.smileScore),
        "mouthOpen": value(has(rec.MEASURED_MOUTH_OPEN), m.mouthOpenScore),
        "_raw": bytes(m),  # the library's record, for verdict()
    }


def check_profile(profile):
    """Raises ValueError with the library's reason when it refuses the profile text."""
    _need("VELA_CheckProfile")
    message = ctypes.create_string_buffer(256)
    if _lib.VELA_CheckProfile((profile or "").encode(), message, len(message)) != OK:
        raise ValueError(f"profile {profile!r}: {message.value.decode(errors='replace')}")


def verdict(image, profile="", eyes=None):
    """The library's verdict on a photo (an image as analyse() takes it, or a dict from measure())
    under a profile ("glasses=off;greyscale=off;head_pose.yaw=8"; "" for the default limits):

    {"passed": bool, "reason": "Title: finding" of the main failure or None, "failed": the failed
    ids with the main reason first, "requirements": [{"id", "title", "outcome" ("passed",
    "failed", "off", "not judged"), "passed", "finding", "value", "limit"}], "measures": the
    measure() dict}. "value" and "limit" are None where a requirement has no number.
    Raises ValueError for a bad profile, VelaError for an image the library cannot use.
    """
    _need("VELA_JudgeMeasures")
    check_profile(profile)
    measures = image if isinstance(image, dict) and "_raw" in image else measure(image, eyes)
    m = rec.VelaMeasures.from_buffer_copy(measures["_raw"])
    out = rec.VelaVerdict()
    out.size = ctypes.sizeof(out)
    status = _lib.VELA_JudgeMeasures(ctypes.byref(m), (profile or "").encode(), ctypes.byref(out))
    if status != OK:
        raise VelaError("VELA_JudgeMeasures", status, "the measures cannot be judged")
    requirements = []
    for r in out.requirements[:out.count]:
        outcome = rec.REQUIREMENT_OUTCOMES.get(r.outcome, "not judged")
        requirements.append({"id": r.id.decode(), "title": r.title.decode(), "outcome": outcome,
                             "passed": outcome != "failed", "finding": r.finding.decode(errors="replace"),
                             "value": float(r.value) if r.hasValue else None,
                             "limit": float(r.limit) if r.hasValue else None})
    main = requirements[out.mainReason] if 0 <= out.mainReason < len(requirements) else None
    failed = ([main["id"]] if main else []) + [r["id"] for r in requirements if not r["passed"] and r is not main]
    return {"passed": bool(out.passed), "reason": f"{main['title']}: {main['finding']}" if main else None,
            "failed": failed, "requirements": requirements, "measures": measures}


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
        # A file is read once: the analysis gets the pixels already read.
        record = _record_from(analysis if analysis is not None else analyse(source.keep if source.path else image))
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


def match_threshold(fmr=0.01):
    """The similarity at or above which two templates are called the same person, for a
    false-match rate of 0.01 (1 %) or 0.001 (0.1 %): the values vela.h defines
    (VELA_MATCH_THRESHOLD_FMR_1PCT, VELA_MATCH_THRESHOLD_FMR_0_1PCT)."""
    thresholds = _MATCH_THRESHOLDS
    for rate, threshold in thresholds.items():
        if abs(fmr - rate) < 1e-9:
            return threshold
    raise ValueError(f"no measured threshold for a false-match rate of {fmr}; "
                     f"choose one of {', '.join(str(r) for r in sorted(thresholds, reverse=True))}")


def is_match(score, fmr=0.01):
    """Whether a similarity (of compare, or of a watch-list search) calls two faces the same
    person at the false-match rate fmr (0.01 or 0.001)."""
    return bool(score >= match_threshold(fmr))


def _is_template(value):
    """True for bytes that start as a serialised template does (type 1..8, big-endian); an encoded
    image never does."""
    return isinstance(value, (bytes, bytearray)) and len(value) >= 9 and bytes(value[:3]) == b"\0\0\0" \
        and 1 <= value[3] <= 8


class WatchList:
    """A watch list: labelled face templates, searched for the face of a photo.

    Entries are (label, template bytes), kept in insertion order. The file form is the one
    `vela watchlist` keeps (`load`, `save`), so both can work on the same list. A search makes
    the photo's template with the extraction export and scores it against every entry with
    VELA_CompareFaces (the library's own watch-list search takes an OpenCV matrix, which Python
    cannot hand over); its similarity is the one the match thresholds are set on.
    """

    _MAGIC = b"VELAWL01"

    def __init__(self, entries=()):
        self._entries = []
        for label, template in entries:
            self._append(label, template)

    def _append(self, label, template):
        template = bytes(template)
        compare(template, template)  # refuses anything that is not a comparable template
        self._entries.append((int(label), template))

    def add(self, label, *faces):
        """Adds faces under an integer label: each a serialised template (bytes) or a photo (array,
        path or encoded bytes of an image; its template is extracted). Returns the entry count."""
        for face in faces:
            self._append(label, face if _is_template(face) else extract_template(face)["template"])
        return len(self._entries)

    def remove(self, *labels):
        """Removes every entry with these labels and returns how many went. A label not in the
        list raises KeyError and nothing is removed."""
        present = {label for label, _ in self._entries}
        unknown = [label for label in labels if label not in present]
        if unknown:
            raise KeyError(f"no entries with label {', '.join(map(str, unknown))}; nothing removed")
        before = len(self._entries)
        self._entries = [(label, t) for label, t in self._entries if label not in set(labels)]
        return before - len(self._entries)

    def labels(self):
        """{label: number of templates}."""
        counts = {}
        for label, _ in self._entries:
            counts[label] = counts.get(label, 0) + 1
        return counts

    def __len__(self):
        return len(self._entries)

    def search(self, face, top=1, fmr=0.01):
        """The labels most similar to a face (a photo, or a serialised template):
        {"label": the best label, or None when the best similarity is below the threshold of fmr,
        "similarity": the best similarity (-1 for an empty list), "match": bool,
        "candidates": the `top` best labels as [{"label", "similarity", "match"}], best first,
        each with the best similarity of its entries}."""
        threshold = match_threshold(fmr)
        if not _is_template(face):
            face = extract_template(face)["template"]
        best = {}
        for label, template in self._entries:
            score = compare(face, template)
            if score > best.get(label, -2.0):
                best[label] = score
        ranked = sorted(best.items(), key=lambda item: -item[1])
        candidates = [{"label": label, "similarity": score, "match": score >= threshold}
                      for label, score in ranked[:max(int(top), 1)]]
        first = candidates[0] if candidates else {"label": None, "similarity": -1.0, "match": False}
        return {"label": first["label"] if first["match"] else None, "similarity": first["similarity"],
                "match": first["match"], "candidates": candidates}

    def save(self, path):
        """Writes the list in `vela watchlist`'s file form."""
        out = bytearray(self._MAGIC)
        for label, template in self._entries:
            out += int(label).to_bytes(4, "little", signed=True) + len(template).to_bytes(4, "little")
            out += template
        with open(path, "wb") as f:
            f.write(out)

    @classmethod
    def load(cls, path):
        """Reads a list `vela watchlist` wrote (or `save`); ValueError names a damaged file."""
        with open(path, "rb") as f:
            data = f.read()
        if data[:8] != cls._MAGIC:
            raise ValueError(f"{path}: not a vela watch-list file")
        entries, at = [], 8
        while at < len(data):
            if len(data) - at < 8:
                raise ValueError(f"{path}: truncated entry header at byte {at}")
            label = int.from_bytes(data[at:at + 4], "little", signed=True)
            size = int.from_bytes(data[at + 4:at + 8], "little", signed=True)
            at += 8
            if size < 0 or size > len(data) - at:
                raise ValueError(f"{path}: truncated template at byte {at}")
            entries.append((label, data[at:at + size]))
            at += size
        return cls(entries)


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
