"""The Python package over the C interface: images in as numpy arrays, bytes or paths; dicts and
arrays out; the library's memory released before a function returns."""
import os
import re
import struct
import threading

import cv2
import numpy as np
import pytest

import vela
from conftest import EYES
from vela import _records


def need(*functions):
    missing = [f for f in functions if f not in vela.available()]
    if missing:
        pytest.skip(f"{vela.library_path()} does not export {', '.join(missing)} yet")


def test_record_dict_has_every_public_field(portrait):
    need("VELA_RunImageAnalysisEx")
    record = vela.analyse(portrait, eyes=EYES)
    assert list(record) == list(_records.ImageAnalysisResult.PUBLIC_FIELDS)
    assert len(record) == 36
    assert (record["eyeBX"], record["eyeBY"], record["eyeAX"], record["eyeAY"]) == (403, 201, 493, 206)
    assert record["faceCount"] == 1 and record["reserved14"] == 1
    assert isinstance(record["textureScore"], float) and 0 <= record["cropOutsideRatio"] <= 1


def test_the_same_photo_in_every_input_form_gives_the_same_record(portrait, tmp_path):
    need("VELA_RunImageAnalysisEx")
    expected = vela.analyse(portrait, eyes=EYES[::-1])  # either order of the eyes
    png = cv2.imencode(".png", portrait)[1].tobytes()
    path = tmp_path / "portrait.png"
    path.write_bytes(png)
    bgra = cv2.cvtColor(portrait, cv2.COLOR_BGR2BGRA)
    strided = np.zeros((portrait.shape[0], portrait.shape[1] * 2, 3), np.uint8)
    strided[:, ::2] = portrait  # not contiguous: copied before the call
    for form in (png, str(path), path, bgra, strided[:, ::2]):
        assert vela.analyse(form, eyes=EYES) == expected
    grey = cv2.cvtColor(portrait, cv2.COLOR_BGR2GRAY)
    assert vela.analyse(grey, eyes=EYES) == vela.analyse(cv2.cvtColor(grey, cv2.COLOR_GRAY2BGR), eyes=EYES)


def test_failures_raise_with_the_status(tmp_path):
    need("VELA_RunImageAnalysisEx")
    with pytest.raises(vela.NoFaceError) as no_face:
        vela.analyse(np.full((480, 360, 3), 128, np.uint8))
    assert no_face.value.status == vela.NO_FACE
    with pytest.raises(vela.VelaError) as undecodable:
        vela.analyse(b"not an image")
    assert undecodable.value.status == vela.ERROR
    with pytest.raises(FileNotFoundError):
        vela.analyse(tmp_path / "missing.jpg")
    with pytest.raises(TypeError):
        vela.analyse(np.zeros((10, 10, 3), np.float32))
    with pytest.raises(ValueError):
        vela.analyse(np.zeros((0, 10, 3), np.uint8))


# Every function that takes a path, called as a user would.
PATH_FUNCTIONS = {
    "analyse with eyes": lambda image: vela.analyse(image, eyes=EYES),
    "analyse": vela.analyse,
    "measure": vela.measure,
    "verdict": vela.verdict,
    "crop with eyes": lambda image: vela.crop(image, eyes=EYES),
    "crop": vela.crop,
    "extract_template": vela.extract_template,
    "locate_faces": vela.locate_faces,
    "white_balance": vela.white_balance,
    "find_panel_frame": vela.find_panel_frame,
    "WatchList.add": lambda image: vela.WatchList().add(1, image),
    "WatchList.search": lambda image: vela.WatchList().search(image),
}


@pytest.mark.parametrize("extension, keep", [(".jpg", 1 / 3), (".jpg", -2), (".png", 1 / 3), (".png", -12)])
def test_a_cut_short_file_is_unreadable_and_named(portrait, tmp_path, capfd, extension, keep):
    """A JPEG or PNG that would decode only partly raises ImageFileError (a ValueError) naming the
    file and the library's reason through every function that takes a path, VelaError with
    status -1 for its bytes; no decoder message reaches the error stream."""
    need("VELA_RunImageAnalysisEx", "VELA_ReadImageFile")
    data = cv2.imencode(extension, portrait)[1].tobytes()
    cut = data[: int(len(data) * keep)] if keep > 0 else data[:keep]
    path = tmp_path / f"cut{extension}"
    path.write_bytes(cut)
    with pytest.raises(vela.VelaError) as unreadable:
        vela.analyse(cut, eyes=EYES)
    assert unreadable.value.status == vela.ERROR
    kind = "JPEG" if extension == ".jpg" else "PNG"
    for name, function in PATH_FUNCTIONS.items():
        for form in (path, str(path)):
            with pytest.raises(vela.ImageFileError) as by_path:
                function(form)
            assert isinstance(by_path.value, ValueError), name
            assert str(path) in str(by_path.value) and kind in by_path.value.reason, (name, str(by_path.value))
            assert by_path.value.status == vela.ERROR and by_path.value.path == str(path)
    assert capfd.readouterr().err == ""


def exif_rotated_jpeg(upright):
    """A JPEG of `upright` stored turned a quarter anticlockwise, with the Exif orientation 6
    (turn clockwise to view) in an APP1 block right after the start marker."""
    stored = cv2.rotate(upright, cv2.ROTATE_90_COUNTERCLOCKWISE)
    jpeg = cv2.imencode(".jpg", stored, [cv2.IMWRITE_JPEG_QUALITY, 95])[1].tobytes()
    directory = struct.pack("<H", 1) + struct.pack("<HHIHH", 0x0112, 3, 1, 6, 0) + struct.pack("<I", 0)
    payload = b"Exif\0\0" + b"II*\0" + struct.pack("<I", 8) + directory
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", 2 + len(payload)) + payload + jpeg[2:]


def comparable(answer):
    """An answer with its arrays as lists, so answers compare with ==."""
    if isinstance(answer, dict):
        return {key: comparable(value) for key, value in answer.items()}
    if isinstance(answer, (list, tuple)):
        return [comparable(value) for value in answer]
    if isinstance(answer, np.ndarray):
        return [answer.shape, answer.tolist()]
    return answer


def test_an_exif_rotated_jpeg_gives_every_function_the_upright_photo(portrait, tmp_path):
    """A file is read by the library, its Exif orientation applied once: every function answers
    for its path exactly as for the upright pixels, and for its bytes as for the stored ones."""
    need("VELA_ReadImageFile", "VELA_MeasureFaceEx", "VELA_ExtractTemplateEx", "VELA_LocateFaces")
    data = exif_rotated_jpeg(portrait[:, 160:-160])  # 1024 x 704: the turn shows in the sizes
    path = tmp_path / "turned.jpg"
    path.write_bytes(data)
    stored = cv2.imdecode(np.frombuffer(data, np.uint8), cv2.IMREAD_COLOR | cv2.IMREAD_IGNORE_ORIENTATION)
    upright = cv2.rotate(stored, cv2.ROTATE_90_CLOCKWISE)
    assert upright.shape == (1024, 704, 3) and stored.shape == (704, 1024, 3)
    reference = vela.WatchList([(1, vela.extract_template(upright)["template"])])
    functions = {name: PATH_FUNCTIONS[name] for name in ("analyse", "measure", "verdict", "crop", "extract_template",
                                                         "locate_faces", "white_balance", "find_panel_frame")}
    functions["WatchList.search"] = reference.search
    for name, function in functions.items():
        assert comparable(function(path)) == comparable(function(upright)), name
    assert vela.measure(path)["width"] == 704 and vela.locate_faces(path).shape == (1, 4)
    # Bytes are decoded as stored (no Exif orientation), as the library's buffer functions do.
    assert comparable(vela.measure(data)) == comparable(vela.measure(stored))
    assert vela.measure(data)["width"] == 1024


def test_crop_puts_level_eyes_120_pixels_apart(portrait):
    need("VELA_CropPicture")
    # Eyes level and 120 pixels apart: the crop is a pure translation to (180, 288), (300, 288).
    crop = vela.crop(portrait, eyes=((500, 250), (380, 250)))
    assert crop["image"].shape == (640, 480, 3) and crop["image"].dtype == np.uint8
    assert crop["eyeB"] == (180, 288) and crop["eyeA"] == (300, 288)
    np.testing.assert_array_equal(crop["image"][100:400, 50:400], portrait[250 - 288 + 100:250 - 288 + 400,
                                                                         380 - 180 + 50:380 - 180 + 400])


def test_crop_adjustment_and_the_release_of_every_image(portrait, monkeypatch):
    need("VELA_CropPicture", "VELA_ChangeContrastAndBrightness")
    released = []
    functions = vela._lib.functions
    for name in ("VELA_FreeCroppedImage", "VELA_FreeImage"):
        original = functions[name]

        def counting(pointer, original=original, name=name):
            status = original(pointer)
            released.append((name, status))
            return status

        monkeypatch.setitem(functions, name, counting)
    plain = vela.crop(portrait, eyes=EYES)
    same = vela.crop(portrait, eyes=EYES, contrast=1.0, brightness=0.0)
    brighter = vela.crop(portrait, eyes=EYES, brightness=10)
    np.testing.assert_array_equal(plain["image"], same["image"])
    expected = np.clip(plain["image"].astype(int) + 10, 0, 255)
    np.testing.assert_array_equal(brighter["image"], expected)
    # Three crops and two adjusted copies, each released once and accepted by the library.
    assert sorted(released) == [("VELA_FreeCroppedImage", 0)] * 3 + [("VELA_FreeImage", 0)] * 2


def test_templates_compare_by_identity(portrait):
    need("VELA_ExtractTemplateEx", "VELA_CompareFaces")
    a = vela.extract_template(portrait)
    assert len(a["template"]) == 521 and a["template"][:4] == b"\0\0\0\x08"
    assert 0 <= a["quality"] <= 100 and a["face"].shape == (128, 128, 3)
    again = vela.extract_template(portrait.copy())
    # 1 up to rounding: the similarity's square root turns a dot product one float rounding
    # short of 1 (1e-7) into about 3e-4.
    assert vela.compare(a["template"], again["template"]) == pytest.approx(1.0, abs=1e-3)
    other = vela.extract_template(cv2.flip(portrait, 1))
    assert vela.compare(a["template"], other["template"]) < 1.0
    with pytest.raises(vela.VelaError):
        vela.compare(a["template"][:100], again["template"])


def test_locate_faces_returns_rows_of_four(portrait):
    need("VELA_LocateFaces")
    faces = vela.locate_faces(portrait)
    assert faces.dtype == np.int32 and faces.shape == (1, 4)
    (l, t, r, b), = faces
    assert l < 403 and r > 493 and t < 201 < b
    assert vela.locate_faces(np.full((300, 400, 3), 128, np.uint8)).shape == (0, 4)


def test_adjust_utilities():
    need("VELA_EvalWhiteBalanceCompensation", "VELA_FindPanelFrame")
    grey = np.full((120, 160, 3), 128, np.uint8)
    assert vela.white_balance(grey) == (0, 0)
    blue_cast = grey.copy()
    blue_cast[:, :, 0] = 170
    assert vela.white_balance(blue_cast)[0] > 0
    assert vela.find_panel_frame(grey) is None
    panel = np.zeros((400, 300, 3), np.uint8)
    panel[100:, 50:250] = 255
    frame = vela.find_panel_frame(panel)
    assert frame is not None and frame["bottom"] == 400


def test_threads_give_the_same_records_as_one(portrait):
    need("VELA_RunImageAnalysisEx")
    photos = [portrait, cv2.flip(portrait, 1), portrait[::-1].copy()]
    eyes = [EYES, ((1024 - 493, 206), (1024 - 403, 201)), ((403, 1023 - 201), (493, 1023 - 206))]
    expected = [vela.analyse(p, eyes=e) for p, e in zip(photos, eyes)]
    results = [None] * 6

    def work(i):
        results[i] = vela.analyse(photos[i % 3], eyes=eyes[i % 3])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == expected * 2


def serialised(values, quality=50, kind=8):
    """A template in the byte form vela.h describes: big-endian int32 type, uint8 quality,
    int32 count, then the float32 values."""
    values = np.asarray(values, ">f4")
    return (np.array([kind], ">i4").tobytes() + bytes([quality]) + np.array([len(values)], ">i4").tobytes()
            + values.tobytes())


def test_compare_of_known_vectors():
    need("VELA_CompareFaces")
    e0, e1 = np.eye(128)[0], np.eye(128)[1]
    assert len(serialised(e0)) == 521
    cases = [(e0, e0, 1.0), (e0, e1, 1 - np.sqrt(0.5)), (e0, -e0, 0.0),
             (e0, (e0 + e1) / np.sqrt(2), 1 - np.sqrt((1 - 1 / np.sqrt(2)) / 2))]
    for a, b, expected in cases:
        assert vela.compare(serialised(a), serialised(b)) == pytest.approx(expected, abs=1e-5)
    for bad in (serialised(e0)[:520], serialised(e0, kind=9), serialised(np.ones(64) / 8)):
        with pytest.raises(vela.VelaError):
            vela.compare(serialised(e0), bad)


def test_measure_and_verdict_come_from_the_library(portrait):
    need("VELA_MeasureFaceEx", "VELA_JudgeMeasures", "VELA_CheckProfile")
    measures = vela.measure(portrait, eyes=EYES)
    assert measures["analysisStatus"] == vela.OK
    assert measures["record"] == vela.analyse(portrait, eyes=EYES)
    if measures["landmarks"] is None:  # the record's eyes, same sides
        assert measures["eyeA"] == [493, 206] and measures["eyeB"] == [403, 201]
        assert measures["yaw"] is None and measures["mouthOpenness"] is None
    assert measures["scores"]["texture"] == measures["record"]["textureScore"]

    judged = vela.verdict(measures)
    assert judged == {**judged, **{k: v for k, v in vela.verdict(portrait, eyes=EYES).items() if k != "measures"}}
    ids = [r["id"] for r in judged["requirements"]]
    assert ids[:2] == ["face_found", "face_size"] and "greyscale" in ids
    assert sorted(judged["failed"]) == sorted(r["id"] for r in judged["requirements"] if r["outcome"] == "failed")
    if judged["failed"]:
        main = next(r for r in judged["requirements"] if r["id"] == judged["failed"][0])
        assert judged["reason"] == f"{main['title']}: {main['finding']}"
    mouth = judged["requirements"][ids_index(judged, "mouth_closed")]
    if measures["mouthOpen"] is not None:  # the mouth-open model's score is what mouth_closed judges
        assert mouth["value"] == pytest.approx(measures["mouthOpen"])
    else:
        assert measures["landmarks"] is None
    allowed = vela.verdict(measures, profile=";".join(f"{i}=off" for i in judged["failed"]))
    assert set(allowed["failed"]).isdisjoint(judged["failed"])
    assert all(r["outcome"] == "off" for r in allowed["requirements"] if r["id"] in judged["failed"])


def test_greyscale_photos_are_not_judged_for_colour_and_profiles_are_checked(portrait):
    need("VELA_MeasureFaceEx", "VELA_JudgeMeasures", "VELA_CheckProfile")
    grey = cv2.cvtColor(cv2.cvtColor(portrait, cv2.COLOR_BGR2GRAY), cv2.COLOR_GRAY2BGR)
    judged = vela.verdict(grey, eyes=EYES)
    assert judged["measures"]["greyscale"] is True
    outcomes = {r["id"]: r for r in judged["requirements"]}
    assert outcomes["greyscale"]["outcome"] == "failed"
    assert outcomes["skin_colour"]["outcome"] == "not judged"
    assert "no colour" in outcomes["skin_colour"]["finding"]
    assert vela.verdict(grey, profile="greyscale=off", eyes=EYES)["requirements"][ids_index(judged, "greyscale")][
        "outcome"] == "off"
    with pytest.raises(ValueError, match="unknown requirement 'glases'"):
        vela.verdict(portrait, profile="glases=off")
    with pytest.raises(ValueError, match="out of range"):
        vela.check_profile("head_pose.yaw=90")


def ids_index(judged, requirement_id):
    return [r["id"] for r in judged["requirements"]].index(requirement_id)


def at_similarity(similarity):
    """A serialised template whose similarity to serialised(e0) is the given one."""
    dot = 1 - 2 * (1 - similarity) ** 2
    e0, e1 = np.eye(128)[0], np.eye(128)[1]
    return serialised(dot * e0 + np.sqrt(1 - dot * dot) * e1)


def test_match_decision_at_the_documented_thresholds():
    need("VELA_CompareFaces")
    t1, t01 = vela.match_threshold(0.01), vela.match_threshold(0.001)
    assert 0.293 < t1 < t01 < 1
    assert vela.match_threshold() == t1
    e0 = serialised(np.eye(128)[0])
    # (similarity, fmr, match expected)
    cases = [(t1 + 0.002, 0.01, True), (t1 - 0.002, 0.01, False), (t1 + 0.002, 0.001, False),
             (t01 + 0.002, 0.001, True), (t01 - 0.002, 0.001, False), (1.0, 0.001, True), (-1.0, 0.01, False)]
    for similarity, fmr, expected in cases:
        score = vela.compare(e0, at_similarity(similarity)) if similarity >= 0 else similarity
        assert vela.is_match(score, fmr=fmr) is expected, (similarity, fmr)
    with pytest.raises(ValueError):
        vela.is_match(0.9, fmr=0.05)


def test_watch_list_add_remove_search_and_file_form(tmp_path):
    need("VELA_CompareFaces")
    e0, e1 = np.eye(128)[0], np.eye(128)[1]
    between = (vela.match_threshold(0.01) + vela.match_threshold(0.001)) / 2
    probe = serialised(e0)
    listing = vela.WatchList()
    # Label 3: one template at the probe and one far off; label 5 a match at 1 % but not at
    # 0.1 %; label 8 orthogonal to the probe.
    listing.add(3, serialised(-e0), probe)
    listing.add(5, at_similarity(between))
    listing.add(8, serialised(e1))
    assert len(listing) == 4 and listing.labels() == {3: 2, 5: 1, 8: 1}

    found = listing.search(probe, top=3)
    assert found["label"] == 3 and found["match"] and found["similarity"] == pytest.approx(1.0, abs=1e-5)
    assert [c["label"] for c in found["candidates"]] == [3, 5, 8]
    assert [c["match"] for c in found["candidates"]] == [True, True, False]
    assert [c["match"] for c in listing.search(probe, top=2, fmr=0.001)["candidates"]] == [True, False]

    # Without label 3 the best is label 5 at 1 % and a stranger at 0.1 %.
    assert listing.remove(3) == 2
    assert listing.search(probe)["label"] == 5
    stranger = listing.search(probe, fmr=0.001)
    assert stranger["label"] is None and not stranger["match"] and stranger["candidates"][0]["label"] == 5
    with pytest.raises(KeyError, match="no entries with label 4"):
        listing.remove(5, 4)
    assert len(listing) == 2

    path = tmp_path / "people.vwl"
    listing.save(path)
    again = vela.WatchList.load(path)
    assert again.labels() == listing.labels()
    assert again.search(probe, top=2)["candidates"] == listing.search(probe, top=2)["candidates"]
    path.write_bytes(path.read_bytes()[:-10])
    with pytest.raises(ValueError, match="truncated template"):
        vela.WatchList.load(path)
    empty = vela.WatchList().search(probe)
    assert empty == {"label": None, "similarity": -1.0, "match": False, "candidates": []}
    with pytest.raises(vela.VelaError):
        listing.add(1, serialised(e0, kind=9))


def test_watch_list_of_photographs(portrait):
    """Photos go in and are searched through their extracted templates."""
    need("VELA_ExtractTemplateEx", "VELA_CompareFaces")
    listing = vela.WatchList()
    listing.add(7, portrait)
    listing.add(9, cv2.flip(portrait, 1))
    found = listing.search(portrait, top=2)
    assert found["label"] == 7 and found["similarity"] == pytest.approx(1.0, abs=1e-3)
    assert [c["label"] for c in found["candidates"]] == [7, 9]


def test_the_package_thresholds_are_the_headers():
    header = os.path.join(os.path.dirname(__file__), "..", "..", "include", "vela", "vela.h")
    if not os.path.isfile(header):
        pytest.skip("vela.h of the checkout is not beside the tests")
    with open(header, encoding="utf-8") as f:
        text = f.read()
    for fmr, name in ((0.01, "VELA_MATCH_THRESHOLD_FMR_1PCT"), (0.001, "VELA_MATCH_THRESHOLD_FMR_0_1PCT")):
        defined = float(re.search(r"#define\s+" + name + r"\s+([0-9.]+)f", text).group(1))
        assert vela.match_threshold(fmr) == pytest.approx(defined, abs=1e-9)
