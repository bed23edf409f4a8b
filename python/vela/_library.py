"""Finding and loading libvela.so, and the C declarations of its functions."""
import ctypes
import ctypes.util
import glob
import os
import re

from . import _records as rec

_HERE = os.path.dirname(os.path.abspath(__file__))


def _candidates():
    """Where libvela.so is looked for, in order."""
    env = os.environ.get("VELA_LIBRARY")
    if env:
        yield env
        return
    # Next to the package (an installed or bundled copy).
    yield from sorted(glob.glob(os.path.join(_HERE, "libvela.so*")))
    # The build folder of the checkout this package lives in.
    root = os.path.dirname(os.path.dirname(_HERE))
    for build in ("build", "build-release", "build-debug"):
        path = os.path.join(root, build, "libvela.so")
        if os.path.exists(path):
            yield path
    # The system's library path (after `cmake --install`).
    found = ctypes.util.find_library("vela")
    if found:
        yield found


def _public_header(library=None):
    """The text of vela.h of this checkout (or VELA_HEADER), or None when there is none. With the
    loaded library's path, also a copy next to the package or the installed one beside the
    library (PREFIX/include/vela/vela.h for PREFIX/lib/libvela.so)."""
    places = [os.environ.get("VELA_HEADER"), os.path.join(os.path.dirname(os.path.dirname(_HERE)), "include",
                                                          "vela", "vela.h")]
    if library:
        places += [os.path.join(_HERE, "vela.h"),
                   os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(library))), "include", "vela", "vela.h")]
    for path in places:
        if path and os.path.isfile(path):
            with open(path, encoding="utf-8") as f:
                return f.read()
    return None


def match_thresholds(library):
    """The similarity thresholds vela.h defines for its false-match rates, as {rate: threshold}
    ({0.01: ..., 0.001: ...}); empty when no header is found."""
    text = _public_header(library) or ""
    found = {}
    for rate, name in ((0.01, "VELA_MATCH_THRESHOLD_FMR_1PCT"), (0.001, "VELA_MATCH_THRESHOLD_FMR_0_1PCT")):
        m = re.search(r"#define\s+" + name + r"\s+([0-9.eE+-]+)f?\b", text)
        if m:
            found[rate] = float(m.group(1))
    return found


def load():
    tried = []
    header = _public_header()
    for path in _candidates():
        try:
            return _declare(ctypes.CDLL(path), header), path
        except OSError as error:
            tried.append(f"{path}: {error}")
    raise OSError("libvela.so not found; set VELA_LIBRARY to its path. Tried: " + ("; ".join(tried) or "nothing"))


# name -> (result type, argument types). A function the loaded library does not export, or that
# the public header next to the package does not declare yet (the library may carry functions
# that still wait for a model), is left out; the Python functions that need it say so when called.
_SIGNATURES = {
    "VELA_RunImageAnalysisEx": (ctypes.c_int32, [ctypes.POINTER(rec.ImageBuffer), ctypes.POINTER(rec.ImageAnalysisResult), ctypes.c_int]),
    "VELA_CropPicture": (ctypes.c_int32, [ctypes.POINTER(rec.ImageBuffer), rec.ImageAnalysisResult, ctypes.POINTER(ctypes.POINTER(rec.CroppedImage))]),
    "VELA_LocateFaces": (ctypes.c_int32, [ctypes.POINTER(rec.ImageBuffer), ctypes.POINTER(ctypes.POINTER(ctypes.c_int32)), ctypes.POINTER(ctypes.c_int32)]),
    "VELA_ExtractTemplateEx": (ctypes.c_int32, [ctypes.POINTER(rec.ImageBuffer), ctypes.POINTER(rec.TemplateBuffer), ctypes.POINTER(ctypes.POINTER(rec.OutputImage))]),
    "VELA_CompareFaces": (ctypes.c_int32, [rec.TemplateBuffer, rec.TemplateBuffer, ctypes.POINTER(ctypes.c_float)]),
    "VELA_ChangeContrastAndBrightness": (ctypes.c_int32, [ctypes.POINTER(rec.CroppedImage), ctypes.POINTER(ctypes.POINTER(rec.OutputImage)), ctypes.c_float, ctypes.c_float]),
    "VELA_EvalWhiteBalanceCompensation": (ctypes.c_int32, [ctypes.POINTER(rec.ImageBuffer), ctypes.POINTER(ctypes.c_int32)]),
    "VELA_FindPanelFrame": (ctypes.c_int32, [ctypes.POINTER(rec.ImageBuffer), ctypes.POINTER(rec.PanelFrame)]),
    "VELA_FreeImage": (ctypes.c_int32, [ctypes.POINTER(ctypes.POINTER(rec.OutputImage))]),
    "VELA_FreeCroppedImage": (ctypes.c_int32, [ctypes.POINTER(ctypes.POINTER(rec.CroppedImage))]),
    "VELA_FlushMemory": (ctypes.c_int32, []),
    "VELA_SvDestroyRectangles": (ctypes.c_int32, [ctypes.POINTER(ctypes.POINTER(ctypes.c_int32))]),
}


class Library:
    def __init__(self, cdll):
        self.cdll = cdll
        self.functions = {}

    def has(self, name):
        return name in self.functions

    def __getattr__(self, name):
        try:
            return self.functions[name]
        except KeyError:
            raise AttributeError(name) from None


def _declare(cdll, header):
    library = Library(cdll)
    for name, (restype, argtypes) in _SIGNATURES.items():
        if header is not None and not re.search(r"VELA_API [^;(]*[ *]" + name + r"\(", header):
            continue
        try:
            function = getattr(cdll, name)
        except AttributeError:
            continue
        function.restype = restype
        function.argtypes = argtypes
        library.functions[name] = function
    return library
