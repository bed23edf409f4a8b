"""The `vela` command-line tool, run as a user runs it (VELA_TOOL names the built executable).

Commands the build left out (their library functions are not declared yet) are skipped.
"""
import html.parser
import importlib.util
import json
import os
import re
import shutil
import subprocess
import sys

import cv2
import numpy as np
import pytest

from vela_tool import TOOL, has_command, need, needs_tool, run

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ASTRONAUT = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"
# The astronaut enlarged 2x (her face is then about 200 pixels); eyes found by hand.
EYES = "403,201,493,206"


def _records_module():
    """The Python binding's record layouts, read without loading the library."""
    found = importlib.util.spec_from_file_location("vela_records", os.path.join(SOURCE, "python", "vela", "_records.py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


# The record's fields, named as in vela.h (the Python binding keeps the same list).
RECORD_FIELDS = _records_module().ImageAnalysisResult.PUBLIC_FIELDS

pytestmark = needs_tool


@pytest.fixture(scope="module")
def portrait(tmp_path_factory):
    image = cv2.imread(ASTRONAUT, cv2.IMREAD_COLOR)
    if image is None:
        pytest.skip("the astronaut portrait of python3-skimage is not installed")
    path = tmp_path_factory.mktemp("portrait") / "astronaut_2x.png"
    cv2.imwrite(str(path), cv2.resize(image, None, fx=2, fy=2, interpolation=cv2.INTER_CUBIC))
    return path


def test_usage_errors_exit_2_and_name_the_problem(tmp_path):
    assert run().returncode == 2
    assert run("no-such-command").returncode == 2
    broken = tmp_path / "notes.jpg"
    broken.write_text("not a photograph")
    for name in ("analyse", "white-balance"):
        if not has_command(name):
            continue
        missing = run(name, tmp_path / "missing.jpg", check_exit=2)
        assert "missing.jpg: No such file or directory" in missing.stderr
        undecodable = run(name, broken, check_exit=2)
        assert "notes.jpg: not an image file OpenCV can decode" in undecodable.stderr
        assert run(name, broken, "--no-such-option").returncode == 2


def test_version_is_the_project_version_and_names_the_library():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        version = re.search(r"project\(vela VERSION ([0-9.]+)", f.read()).group(1)
    lines = run("--version", check_exit=0).stdout.splitlines()
    assert lines[0] == f"vela {version}"
    # The library this process loaded, by its installed name libvela.so.MAJOR.MINOR.PATCH.
    assert lines[1].startswith(f"library {version}, ") and lines[1].endswith(f"libvela.so.{version}")


def test_analyse_json_has_every_record_field_and_the_verdicts(portrait):
    need("analyse")
    done = run("analyse", portrait, "--eyes", EYES, "--json", check_exit=0)
    result = json.loads(done.stdout)
    assert result["status"] == 0 and result["eyesGiven"] is True
    assert list(result["record"]) == list(RECORD_FIELDS)
    # Given eyes come back in the record as the left-hand eye B and the right-hand eye A.
    record = result["record"]
    assert (record["eyeBX"], record["eyeBY"], record["eyeAX"], record["eyeAY"]) == (403, 201, 493, 206)
    assert record["faceCount"] == 1 and record["reserved14"] == 1
    ids = [r["id"] for r in result["requirements"]]
    assert ids[0] == "face_found" and len(ids) == 19 and len(set(ids)) == 19
    # The failed ids start with the main reason, which the verdict names.
    assert sorted(result["failed"]) == sorted(r["id"] for r in result["requirements"] if not r["passed"])
    assert result["passed"] == (not result["failed"])
    if result["failed"]:
        main = next(r for r in result["requirements"] if r["id"] == result["failed"][0])
        assert result["reason"] == f"{main['title']}: {main['finding']}"
    assert list(result["measures"]) == ["landmarks", "eyeA", "eyeB", "eyeDistance", "yaw", "pitch", "roll",
                                        "eyeOpennessA", "eyeOpennessB", "mouthOpenness"]
    # Without landmarks the eyes are the record's, on the same sides.
    if result["measures"]["landmarks"] is None:
        assert result["measures"]["eyeA"] == [493, 206] and result["measures"]["eyeB"] == [403, 201]
    texture = next(r for r in result["requirements"] if r["id"] == "texture")
    assert texture["value"] == pytest.approx(record["textureScore"], abs=1e-6) and texture["limit"] == 0.5


def test_analyse_located_face_prints_valid_json(portrait):
    """Without given eyes the library finds the face itself."""
    need("analyse")
    done = run("analyse", portrait, "--json")
    if done.returncode == 2 and '"status": -1' in done.stdout:
        pytest.skip("the analysis cannot locate faces yet (VELA_ERROR without given eyes)")
    result = json.loads(done.stdout)
    assert result["status"] == 0, result
    assert list(result["record"]) == list(RECORD_FIELDS)
    eyes = result["record"]
    # Within a fifth of the eye distance of the hand-found eyes.
    assert abs(eyes["eyeBX"] - 403) < 18 and abs(eyes["eyeBY"] - 201) < 18
    assert abs(eyes["eyeAX"] - 493) < 18 and abs(eyes["eyeAY"] - 206) < 18


def test_strict_exit_code_follows_the_verdict(portrait):
    need("analyse")
    # Eyes 40 pixels from the top: the standard portrait reaches far above the photograph.
    high = ["--eyes", "403,40,493,45", "--json"]
    assert "framing" in json.loads(run("analyse", portrait, *high, check_exit=0).stdout)["failed"]
    run("analyse", portrait, *high, "--strict", check_exit=1)


def test_annotated_image_draws_the_eyes_on_the_eyes(portrait, tmp_path):
    need("analyse")
    out = tmp_path / "annotated.png"
    run("analyse", portrait, "--eyes", EYES, "--annotate", out, check_exit=0)
    annotated = cv2.imread(str(out))
    photo = cv2.imread(str(portrait))
    assert annotated is not None and annotated.shape[0] >= photo.shape[0]
    assert annotated.shape[1] > photo.shape[1], "a legend stands beside the photograph"
    top = (annotated.shape[0] - photo.shape[0]) // 2
    marked = annotated[top:top + photo.shape[0], :photo.shape[1]]
    eye_green = np.array([60, 255, 60])
    for x, y in ((403, 201), (493, 206)):
        # The ring around each eye centre (radius 0.12 eye distances) is in the eye colour.
        ring = [marked[y + dy, x + dx] for dx, dy in ((11, 0), (-11, 0), (0, 11), (0, -11))]
        assert all(np.abs(p.astype(int) - eye_green).max() < 60 for p in ring), ring


@pytest.mark.parametrize("name, side", [("small.png", 300), ("tiny.png", 120),
                                        ("a_photograph_with_a_very_long_name_" + "x" * 60 + ".png", 300)])
def test_annotated_legend_lies_inside_the_image(portrait, tmp_path, name, side):
    """Small photographs and long file names: every line of the legend is inside the picture."""
    need("analyse")
    photo = cv2.resize(cv2.imread(str(portrait)), (side, side), interpolation=cv2.INTER_AREA)
    path, out = tmp_path / name, tmp_path / "annotated.png"
    cv2.imwrite(str(path), photo)
    scale = side / 1024
    eyes = ",".join(str(round(v * scale)) for v in (403, 201, 493, 206))
    run("analyse", path, "--eyes", eyes, "--annotate", out, check_exit=0)
    annotated = cv2.imread(str(out))
    assert annotated.shape[0] >= side
    panel = annotated[:, side:].astype(int)
    ys, xs = np.nonzero(np.abs(panel - 245).max(axis=2) > 0)  # anything drawn on the panel's grey
    assert ys.size > 0, "an empty legend"
    assert ys.max() < panel.shape[0] - 4, "the legend's last line is cut at the bottom"
    assert xs.max() < panel.shape[1] - 2, "the legend runs over the right edge"


def make_folder(folder, portrait):
    folder.mkdir()
    image = cv2.imread(str(portrait))
    cv2.imwrite(str(folder / "a_portrait.jpg"), image)
    cv2.imwrite(str(folder / "b_mirrored.png"), cv2.flip(image, 1))
    cv2.imwrite(str(folder / "c_grey.jpg"), np.full((400, 300, 3), 128, np.uint8))
    (folder / "d_notes.jpg").write_text("not a photograph")
    (folder / "e_truncated.jpg").write_bytes(cv2.imencode(".jpg", image)[1].tobytes()[:300])
    (folder / ".hidden.jpg").write_text("skipped")
    (folder / "sub").mkdir()
    return ["a_portrait.jpg", "b_mirrored.png", "c_grey.jpg", "d_notes.jpg", "e_truncated.jpg"]


def test_batch_recurses_into_subfolders_in_name_order(portrait, tmp_path):
    need("batch")
    top = tmp_path / "photos"
    for folder in ("b", "b/deeper", "c", ".hidden"):
        (top / folder).mkdir(parents=True)
    image = cv2.resize(cv2.imread(str(portrait)), None, fx=0.5, fy=0.5)
    for name in ("a.jpg", "b/x.jpg", "b/deeper/y.jpg", "c/z.jpg", "d.jpg", ".hidden/h.jpg", "b/.h.jpg"):
        cv2.imwrite(str(top / name), image)
    os.symlink(top / "c", top / "link")
    jsonl = tmp_path / "out.jsonl"
    done = run("batch", top, "--jsonl", jsonl, check_exit=0)
    files = [os.path.relpath(json.loads(line)["file"], top) for line in jsonl.read_text().splitlines()]
    assert files == ["a.jpg", "b/deeper/y.jpg", "b/x.jpg", "c/z.jpg", "d.jpg"]
    assert "link: a link to a folder, not followed" in done.stderr


def test_batch_with_nothing_to_analyse_exits_2(tmp_path):
    need("batch")
    (tmp_path / "empty" / "sub").mkdir(parents=True)
    (tmp_path / "comments.txt").write_text("# nothing yet\n\n")
    (tmp_path / "broken").mkdir()
    (tmp_path / "broken" / "notes.jpg").write_text("not a photograph")
    cases = [("empty", "no files in the folder or its subfolders"), ("comments.txt", "the list names no files"),
             ("missing", "missing: no such folder or list file"),
             ("broken", "none of the 1 files could be analysed")]
    for source, message in cases:
        jsonl = tmp_path / f"{source}.jsonl"
        done = run("batch", tmp_path / source, "--jsonl", jsonl, check_exit=2)
        assert message in done.stderr, (source, done.stderr)
    # The unreadable file is still reported with its error.
    assert json.loads((tmp_path / "broken.jsonl").read_text())["error"] == "not an image file OpenCV can decode"


class ReportCards(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.verdicts = []
        self.images = 0

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "div" and "data-verdict" in attrs:
            self.verdicts.append(attrs["data-verdict"])
        if tag == "img" and attrs.get("src", "").startswith("data:image/jpeg;base64,"):
            self.images += 1


def test_batch_writes_a_line_per_file_and_a_report_failures_first(portrait, tmp_path):
    need("batch")
    names = make_folder(tmp_path / "photos", portrait)
    jsonl, report = tmp_path / "out.jsonl", tmp_path / "report.html"
    done = run("batch", tmp_path / "photos", "--jsonl", jsonl, "--report", report, check_exit=0)
    lines = [json.loads(line) for line in jsonl.read_text().splitlines()]
    assert [os.path.basename(line["file"]) for line in lines] == names, "input order, hidden files and folders left out"
    broken = {os.path.basename(line["file"]): line for line in lines if "error" in line}
    assert broken["d_notes.jpg"]["error"] == "not an image file OpenCV can decode"
    assert broken["d_notes.jpg"]["status"] is None and "e_truncated.jpg" in broken
    grey = next(line for line in lines if line["file"].endswith("c_grey.jpg"))
    assert grey.get("status") == -48 and grey["failed"] == ["face_found"]
    assert "5 photos" in done.stdout and "results:" in done.stdout
    assert done.stderr.count("\r") == 0, "no progress bar when the error stream is not a terminal"

    cards = ReportCards()
    cards.feed(report.read_text())
    assert len(cards.verdicts) == 5
    rank = {"error": 0, "fail": 1, "pass": 2}
    assert [rank[v] for v in cards.verdicts] == sorted(rank[v] for v in cards.verdicts)
    assert cards.verdicts[:2] == ["error", "error"]
    assert cards.images == 3, "a thumbnail for every decodable photo"

    # A list file gives the same lines; --strict reports the failures.
    listing = tmp_path / "list.txt"
    listing.write_text("# photos\n\n" + "\n".join(str(tmp_path / "photos" / n) for n in names) + "\n")
    again = tmp_path / "again.jsonl"
    run("batch", listing, "--jsonl", again, "--strict", check_exit=1)
    assert [json.loads(line) for line in again.read_text().splitlines()] == lines


class ReportPage(html.parser.HTMLParser):
    """The cards of a report as the browser left them: name, verdict, failed ids, hidden or not."""

    def __init__(self):
        super().__init__()
        self.cards, self.viewer, self.shown = [], {}, ""
        self._card, self._depth, self._in = None, 0, None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if self._card is not None:
            self._depth += tag not in ("img", "br")
        if tag == "div" and "data-verdict" in attrs and self._card is None:
            self._card = {"id": attrs["id"], "verdict": attrs["data-verdict"], "failed": attrs["data-failed"].split(),
                          "hidden": "hidden" in attrs, "name": "", "img": None}
            self._depth = 1
        elif self._card is not None and tag == "img":
            self._card["img"] = attrs.get("src")
        elif self._card is not None and attrs.get("class") == "name":
            self._in = "name"
        elif tag == "div" and attrs.get("id") == "viewer":
            self.viewer = {"hidden": "hidden" in attrs, "img": None}
        elif tag == "img" and self.viewer and self.viewer["img"] is None and self._card is None:
            self.viewer["img"] = attrs.get("src")
        elif attrs.get("id") == "shown":
            self._in = "shown"

    def handle_endtag(self, tag):
        if self._card is not None and tag not in ("img", "br"):
            self._depth -= 1
            if self._depth == 0:
                self.cards.append(self._card)
                self._card = None
        self._in = None

    def handle_data(self, data):
        if self._in == "name":
            self._card["name"] += data
        elif self._in == "shown":
            self.shown += data

    def visible(self):
        return sorted(c["name"] for c in self.cards if not c["hidden"])


@pytest.fixture(scope="module")
def browser_report(portrait, tmp_path_factory):
    """A report of the sample folder (in a subfolder, to show paths inside the batch folder), its
    JSON lines, and a headless Chromium to look at it."""
    need("batch")
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if browser is None:
        pytest.skip("chromium not installed: the report is not checked in a browser")
    top = tmp_path_factory.mktemp("browser")
    make_folder(top / "photos", portrait)
    os.rename(top / "photos" / "b_mirrored.png", top / "photos" / "sub" / "b_mirrored.png")
    report, jsonl = top / "report.html", top / "out.jsonl"
    run("batch", top / "photos", "--jsonl", jsonl, "--report", report, check_exit=0)
    lines = [json.loads(line) for line in jsonl.read_text().splitlines()]
    names = {line["file"]: os.path.relpath(line["file"], top / "photos") for line in lines}

    def browse(fragment="", screenshot=None):
        """The page's DOM after its script ran on the address with this fragment."""
        profile = top / "profile"
        options = [f"--screenshot={screenshot}", "--window-size=1200,900"] if screenshot else ["--dump-dom"]
        done = subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu", f"--user-data-dir={profile}",
                               *options, report.as_uri() + fragment], capture_output=True, text=True, timeout=120)
        page = ReportPage()
        page.feed(done.stdout)
        return page

    return lines, names, browse


def test_batch_report_renders_in_a_browser(browser_report, tmp_path):
    """The report as a reader sees it: headless Chromium draws the page and its thumbnails."""
    _, _, browse = browser_report
    shot = tmp_path / "report.png"
    browse(screenshot=shot)
    page = cv2.imread(str(shot))
    assert page is not None, "Chromium wrote no screenshot of the report"
    # The thumbnails are photographs: many more colours than text on flat boxes would give.
    colours = np.unique(page.reshape(-1, 3), axis=0)
    assert len(colours) > 5000, f"only {len(colours)} colours: the thumbnails were not drawn"
    assert page.std() > 20, "a blank page"


def test_batch_report_filters_and_enlarges_in_a_browser(browser_report):
    """The filters (chosen in the address's fragment, as the buttons and the list choose them) leave
    exactly the photos the JSON lines say; photo=pN opens that card's picture enlarged."""
    lines, names, browse = browser_report
    everything = browse()
    assert len(everything.cards) == len(lines) and not any(c["hidden"] for c in everything.cards)
    assert everything.viewer["hidden"] and everything.shown == f"showing {len(lines)} of {len(lines)}"
    assert sorted(c["name"] for c in everything.cards) == sorted(names.values()), "names are paths inside the folder"
    assert "sub/b_mirrored.png" in names.values()

    def expected(keep):
        return sorted(names[line["file"]] for line in lines if keep(line))

    cases = [
        ("#show=error", lambda line: "error" in line),
        ("#show=fail", lambda line: line.get("passed") is False),
        ("#show=pass", lambda line: line.get("passed") is True),
        ("#show=fail&requirement=face_found", lambda line: "face_found" in line.get("failed", [])),
    ]
    failed_ids = sorted({i for line in lines for i in line.get("failed", [])} - {"face_found"})
    if failed_ids:
        cases.append((f"#show=fail&requirement={failed_ids[0]}", lambda line: failed_ids[0] in line.get("failed", [])))
    for fragment, keep in cases:
        page = browse(fragment)
        assert page.visible() == expected(keep), fragment
        assert page.shown == f"showing {len(page.visible())} of {len(lines)}", fragment

    pictured = next(c for c in everything.cards if c["img"])
    opened = browse(f"#show=all&photo={pictured['id']}")
    assert not opened.viewer["hidden"], "the enlarged view is open"
    assert opened.viewer["img"] == pictured["img"]


def test_batch_over_shared_photographs(tmp_path):
    """A dozen real portraits from the shared collection, two broken files among them."""
    need("batch")
    data = os.environ.get("VELA_SHARED_DATA") or os.path.join(os.path.dirname(SOURCE), "shared", "data")
    if not os.path.isdir(data):
        pytest.skip(f"shared data folder ({data}) not present")
    folder = tmp_path / "sample"
    subprocess.run([sys.executable, os.path.join(SOURCE, "tools", "vela", "make_sample_folder.py"), str(folder),
                    "--count", "12", "--data", data], check=True, capture_output=True)
    jsonl = tmp_path / "sample.jsonl"
    run("batch", folder, "--jsonl", jsonl, "--report", tmp_path / "sample.html", check_exit=0)
    lines = [json.loads(line) for line in jsonl.read_text().splitlines()]
    assert len(lines) == 14
    assert sum("error" in line and line["status"] is None for line in lines) == 2


def test_compare_of_known_templates(tmp_path):
    need("compare")

    def write(name, values, kind=8):
        values = np.asarray(values, ">f4")
        path = tmp_path / name
        path.write_bytes(np.array([kind], ">i4").tobytes() + bytes([50]) + np.array([len(values)], ">i4").tobytes()
                         + values.tobytes())
        return path

    e0, e1 = np.eye(128)[0], np.eye(128)[1]
    a, b, c = write("a.tpl", e0), write("b.tpl", e1), write("c.tpl", -e0)
    for other, expected in ((a, 1.0), (b, 1 - np.sqrt(0.5)), (c, 0.0)):
        done = json.loads(run("compare", a, other, "--json", check_exit=0).stdout)
        assert done["similarity"] == pytest.approx(expected, abs=1e-5)
    assert "similarity 0.2929" in run("compare", a, b, check_exit=0).stdout
    short = tmp_path / "short.tpl"
    short.write_bytes(a.read_bytes()[:520])
    wrong = write("wrong.tpl", e0, kind=9)
    for bad in (short, wrong):
        assert "not two comparable face templates" in run("compare", a, bad, check_exit=2).stderr
    assert "missing.tpl: No such file or directory" in run("compare", a, tmp_path / "missing.tpl", check_exit=2).stderr


def match_thresholds():
    """{rate: threshold} as vela.h defines them."""
    header = open(os.path.join(SOURCE, "include", "vela", "vela.h")).read()
    return {rate: float(re.search(r"#define " + name + r" ([0-9.]+)f", header).group(1))
            for rate, name in (("1%", "VELA_MATCH_THRESHOLD_FMR_1PCT"), ("0.1%", "VELA_MATCH_THRESHOLD_FMR_0_1PCT"))}


def template_file(path, values, kind=8):
    values = np.asarray(values, ">f4")
    path.write_bytes(np.array([kind], ">i4").tobytes() + bytes([50]) + np.array([len(values)], ">i4").tobytes()
                     + values.tobytes())
    return path


def unit_pair_at(similarity):
    """Two unit vectors whose similarity 1 - |a - b| / 2 is the given one."""
    dot = 1 - 2 * (1 - similarity) ** 2
    e0, e1 = np.eye(128)[0], np.eye(128)[1]
    return e0, dot * e0 + np.sqrt(1 - dot * dot) * e1


def test_compare_decides_at_the_documented_thresholds(tmp_path):
    need("compare")
    thresholds = match_thresholds()
    assert 0.293 < thresholds["1%"] < thresholds["0.1%"] < 1, thresholds
    # (similarity, --fmr given, match expected); just above and below each threshold.
    cases = [(thresholds["1%"] + 0.002, None, True), (thresholds["1%"] - 0.002, None, False),
             (thresholds["1%"] + 0.002, "1%", True), (thresholds["1%"] + 0.002, "0.1%", False),
             (thresholds["0.1%"] + 0.002, "0.1%", True), (thresholds["0.1%"] - 0.002, "0.1%", False)]
    for n, (similarity, rate, expected) in enumerate(cases):
        a, b = unit_pair_at(similarity)
        pa, pb = template_file(tmp_path / f"a{n}.tpl", a), template_file(tmp_path / f"b{n}.tpl", b)
        fmr = ["--fmr", rate] if rate else []
        done = json.loads(run("compare", pa, pb, "--json", *fmr, check_exit=0).stdout)
        assert done["similarity"] == pytest.approx(similarity, abs=1e-4)
        assert done["match"] is expected, (similarity, rate, done)
        assert done["threshold"] == pytest.approx(thresholds[rate or "1%"], abs=1e-6)
        text = run("compare", pa, pb, *fmr, check_exit=0).stdout
        assert ("no match" not in text) is expected, text
    for bad in ("5%", "0.01", "one"):
        assert "--fmr takes 1% or 0.1%" in run("compare", pa, pb, "--fmr", bad, check_exit=2).stderr


def test_compare_of_photographs_points_to_vela_template(portrait, tmp_path):
    need("compare")
    stderr = run("compare", portrait, portrait, check_exit=2).stderr
    assert "a photograph, not a face template" in stderr and "vela template" in stderr, stderr


@pytest.fixture(scope="module")
def templates(portrait, tmp_path_factory):
    need("template")
    folder = tmp_path_factory.mktemp("templates")
    image = cv2.imread(str(portrait))
    mirrored = folder / "mirrored.png"
    cv2.imwrite(str(mirrored), cv2.flip(image, 1))
    paths = []
    for name, source in (("a", portrait), ("b", mirrored)):
        path = folder / f"{name}.tpl"
        run("template", source, path, check_exit=0)
        paths.append(path)
    return paths


def test_template_and_compare(templates):
    a, b = templates
    assert a.stat().st_size == 521 and a.read_bytes()[:4] == b"\0\0\0\x08"
    need("compare")
    same = json.loads(run("compare", a, a, "--json", check_exit=0).stdout)["similarity"]
    mirrored = json.loads(run("compare", a, b, "--json", check_exit=0).stdout)["similarity"]
    # 1 up to rounding: the similarity's square root turns a dot product one float rounding
    # short of 1 (1e-7) into about 3e-4.
    assert same == pytest.approx(1.0, abs=1e-3)
    assert 0 <= mirrored < same


def test_watchlist_finds_the_face_it_was_given(templates, portrait, tmp_path):
    need("watchlist")
    listing = tmp_path / "people.vwl"
    run("watchlist", "add", listing, "7", templates[0], check_exit=0)
    found = json.loads(run("watchlist", "search", listing, portrait, "--json", check_exit=0).stdout)
    assert found["faces"], "the portrait's face is found"
    assert max(found["faces"], key=lambda f: f["similarity"])["label"] == 7


def test_watchlist_remove_of_an_unknown_label_fails_and_keeps_the_list(templates, tmp_path):
    need("watchlist")
    listing = tmp_path / "people.vwl"
    run("watchlist", "add", listing, "7", templates[0], check_exit=0)
    run("watchlist", "add", listing, "8", templates[1], check_exit=0)
    before = listing.read_bytes()
    done = run("watchlist", "remove", listing, "8", "9", check_exit=2)
    assert "no entries with label 9; nothing removed" in done.stderr, done.stderr
    assert listing.read_bytes() == before
    assert "removed 1, 1 left" in run("watchlist", "remove", listing, "8", check_exit=0).stdout


def test_watchlist_search_lists_the_top_candidates(templates, portrait, tmp_path):
    """Label 7 holds the portrait's own template, label 8 its mirror image, label 9 a template
    no face resembles; --top 2 answers 7 then 8, each with the similarity of its own search."""
    need("watchlist")
    listing = tmp_path / "people.vwl"
    far = template_file(tmp_path / "far.tpl", -np.frombuffer(templates[0].read_bytes()[9:], ">f4"))
    for label, source in ((9, far), (8, templates[1]), (7, templates[0])):
        run("watchlist", "add", listing, label, source, check_exit=0)
    done = json.loads(run("watchlist", "search", listing, portrait, "--top", "2", "--json", check_exit=0).stdout)
    face = max(done["faces"], key=lambda f: f["similarity"])
    assert face["label"] == 7 and face["match"] is True
    assert [c["label"] for c in face["candidates"]] == [7, 8]
    assert face["candidates"][0]["similarity"] == pytest.approx(face["similarity"], abs=1e-6)
    assert face["candidates"][0]["similarity"] > face["candidates"][1]["similarity"]
    text = run("watchlist", "search", listing, portrait, "--top", "3", check_exit=0).stdout
    assert "1. label 7" in text and "2. label 8" in text and "3. label 9" in text, text
    assert run("watchlist", "search", listing, portrait, "--top", "0").returncode == 2


def shared_data():
    data = os.environ.get("VELA_SHARED_DATA") or os.path.join(os.path.dirname(SOURCE), "shared", "data")
    if not os.path.isdir(data):
        pytest.skip(f"shared data folder ({data}) not present")
    return data


def test_watchlist_search_of_a_stranger_says_no_match(tmp_path):
    """Five studio portraits of the FRL set on the list; the portrait of a sixth person is no
    match at either rate."""
    need("watchlist")
    folder = os.path.join(shared_data(), "frl_london_set")
    people = sorted(os.path.basename(p).split("_")[0] for p in os.listdir(os.path.join(folder, "neutral_front"))
                    if p.endswith(".jpg"))
    if len(people) < 6:
        pytest.skip("the FRL portraits are not in the shared data")
    listing = tmp_path / "people.vwl"
    for label, person in enumerate(people[:5]):
        run("watchlist", "add", listing, label, os.path.join(folder, "neutral_front", f"{person}_03.jpg"),
            check_exit=0)
    stranger = os.path.join(folder, "neutral_front", f"{people[5]}_03.jpg")
    for rate in ("1%", "0.1%"):
        done = run("watchlist", "search", listing, stranger, "--fmr", rate, check_exit=0)
        assert "no match" in done.stdout, done.stdout
        found = json.loads(run("watchlist", "search", listing, stranger, "--fmr", rate, "--json",
                               check_exit=0).stdout)
        assert found["faces"] and not any(f["match"] for f in found["faces"]), found


def test_locate_lists_the_portrait_face(portrait):
    need("locate")
    faces = json.loads(run("locate", portrait, "--json", check_exit=0).stdout)["faces"]
    assert len(faces) == 1, faces
    assert faces[0]["left"] < 403 < 493 < faces[0]["right"] and faces[0]["top"] < 201 < faces[0]["bottom"], faces


def test_the_tool_calls_the_library_through_its_c_interface():
    """Every VELA_ function the tool calls comes from libvela.so, the only vela library it loads."""
    undefined = subprocess.run(["nm", "-D", "--undefined-only", TOOL], capture_output=True, text=True, check=True)
    assert "VELA_" in undefined.stdout
    defined = subprocess.run(["nm", "-D", "--defined-only", TOOL], capture_output=True, text=True, check=True)
    assert "VELA_" not in defined.stdout
    dynamic = subprocess.run(["readelf", "-d", TOOL], capture_output=True, text=True, check=True).stdout
    needed = [line.split("[")[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line]
    assert [name for name in needed if "vela" in name] == ["libvela.so.0"], needed
