"""Finding and loading libvela.so, and the C declarations of its functions."""
import ctypes
import ctypes.util
import glob
import os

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


# The similarity thresholds vela.h defines (VELA_MATCH_THRESHOLD_FMR_1PCT, _0_1PCT) for each
# false-match rate; python/tests checks that they equal the header's.
MATCH_THRESHOLDS = {0.01: 0.6346, 0.001: 0.7868}


def load():
    tried = []
    for path in _candidates():
        try:
            return _declare(ctypes.CDLL(path)), path
        except OSError as error:
            tried.append(f"{path}: {error}")
    raise OSError("libvela.so not found; set VELA_LIBRARY to its path. Tried: " + ("; ".join(tried) or "nothing"))


# name -> (result type, argument types): the functions this package calls. A function the loaded
# library does not export (an older copy) is left out; the Python functions that need it say so
# when called.
_SIGNATURES = {
    "VELA_RunImageAnalysis": (ctypes.c_int32, [ctypes.c_char_p, ctypes.POINTER(rec.ImageAnalysisResult), ctypes.c_int]),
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
    "VELA_MeasureFaceEx": (ctypes.c_int32, [ctypes.POINTER(rec.ImageBuffer), ctypes.POINTER(rec.VelaMeasures), ctypes.c_int]),
    "VELA_JudgeMeasures": (ctypes.c_int32, [ctypes.POINTER(rec.VelaMeasures), ctypes.c_char_p, ctypes.POINTER(rec.VelaVerdict)]),
    "VELA_CheckProfile": (ctypes.c_int32, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int32]),
    "VELA_SvDestroyRectangles": (ctypes.c_int32, [ctypes.POINTER(ctypes.POINTER(ctypes.c_int32))]),
    "VELA_GetLastError": (ctypes.c_int32, [ctypes.c_char_p, ctypes.c_int32]),
    "VELA_ReadImageFile": (ctypes.c_int32, [ctypes.c_char_p, ctypes.POINTER(ctypes.POINTER(rec.OutputImage))]),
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


def _declare(cdll):
    library = Library(cdll)
    for name, (restype, argtypes) in _SIGNATURES.items():
        try:
            function = getattr(cdll, name)
        except AttributeError:
            continue
        function.restype = restype
        function.argtypes = argtypes
        library.functions[name] = function
    return library
