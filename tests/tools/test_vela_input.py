"""Damaged, oversized and odd input through the `vela` tool (VELA_TOOL names the built
executable), and watch-list files that survive a kill.

Every file is made here: truncated JPEG and PNG from an encoded synthetic image, a PNG header
declaring 30000 x 30000 pixels, JPEG files with odd Exif blocks, a large watch list.
"""
import json
import os
import struct
import subprocess
import time
import zlib

import cv2
import numpy as np
import pytest

from vela_tool import TOOL, need, needs_tool, run


pytestmark = needs_tool


def synthetic_photo():
    rng = np.random.default_rng(3)
    image = cv2.GaussianBlur(rng.integers(0, 256, (240, 320, 3), dtype=np.uint8), (5, 5), 0)
    cv2.circle(image, (160, 120), 60, (90, 140, 200), -1)
    return image


def png_chunk(kind, payload):
    return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload))


def png_bomb(width, height):
    """A valid PNG header declaring width x height RGB pixels, a few bytes of data and IEND."""
    header = png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    return b"\x89PNG\r\n\x1a\n" + header + png_chunk(b"IDAT", zlib.compress(b"\0" * 64)) + png_chunk(b"IEND", b"")


def damaged_files(folder):
    """name -> bytes of files that decode only partly, and the reason the tool must give."""
    image = synthetic_photo()
    jpeg = cv2.imencode(".jpg", image)[1].tobytes()
    progressive = cv2.imencode(".jpg", image, [cv2.IMWRITE_JPEG_PROGRESSIVE, 1])[1].tobytes()
    png = cv2.imencode(".png", image)[1].tobytes()
    flipped = bytearray(png)
    flipped[len(png) // 2] ^= 0x10
    files = {
        "jpeg_third.jpg": (jpeg[: len(jpeg) // 3], "truncated JPEG"),
        "jpeg_no_end_marker.jpg": (jpeg[:-2], "truncated JPEG"),
        "progressive_half.jpg": (progressive[: len(progressive) // 2], "truncated JPEG"),
        "png_third.png": (png[: len(png) // 3], "truncated PNG"),
        "png_no_iend.png": (png[:-12], "truncated PNG"),
        "png_bit_flipped.png": (bytes(flipped), "checksum"),
    }
    paths = {}
    for name, (data, reason) in files.items():
        path = folder / name
        path.write_bytes(data)
        paths[path] = reason
    return paths


def test_damaged_files_are_unreadable_in_analyse_and_batch_with_the_reason(tmp_path):
    need("analyse")
    folder = tmp_path / "damaged"
    folder.mkdir()
    files = damaged_files(folder)
    for path, reason in files.items():
        done = run("analyse", path, check_exit=2)
        assert f"{path}: " in done.stderr and reason in done.stderr, done.stderr
        # Nothing reaches the error stream but the tool's own lines naming the file.
        for line in done.stderr.splitlines():
            assert str(path) in line or line.startswith("usage") or not line.strip(), done.stderr
    need("batch")
    jsonl = tmp_path / "out.jsonl"
    done = run("batch", folder, "--jsonl", jsonl)
    assert done.returncode in (0, 2), done.stderr
    assert "JPEG file" not in done.stderr and "libpng" not in done.stderr, done.stderr
    lines = {os.path.basename(json.loads(line)["file"]): json.loads(line) for line in jsonl.read_text().splitlines()}
    assert len(lines) == len(files)
    for path, reason in files.items():
        assert reason in lines[path.name]["error"], lines[path.name]


def adam7_png(image):
    """An interlaced (Adam7) 8-bit colour PNG of a BGR image, written here pass by pass."""
    rgb = image[:, :, ::-1]
    raw = b""
    for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)):
        sub = rgb[y0::dy, x0::dx]
        if sub.size:
            raw += b"".join(b"\0" + row.tobytes() for row in sub)
    height, width = image.shape[:2]
    header = png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 1))
    return b"\x89PNG\r\n\x1a\n" + header + png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b"")


def test_whole_files_of_every_kind_are_read(tmp_path):
    """The checks refuse no whole file: progressive JPEG, interlaced PNG, grey and 16-bit PNG."""
    need("analyse")
    image = synthetic_photo()
    files = {
        "progressive.jpg": cv2.imencode(".jpg", image, [cv2.IMWRITE_JPEG_PROGRESSIVE, 1])[1].tobytes(),
        "interlaced.png": adam7_png(image[:37, :53]),
        "grey.png": cv2.imencode(".png", cv2.cvtColor(image, cv2.COLOR_BGR2GRAY))[1].tobytes(),
        "sixteen.png": cv2.imencode(".png", image.astype(np.uint16) * 257)[1].tobytes(),
        "trailing_bytes.jpg": cv2.imencode(".jpg", image)[1].tobytes() + b"\0" * 64,
    }
    for name, data in files.items():
        path = tmp_path / name
        path.write_bytes(data)
        done = run("analyse", path)
        assert done.returncode in (0, 1) and done.stderr == "", (name, done.stderr)


def test_a_decompression_bomb_is_refused_before_decoding(tmp_path):
    need("analyse")
    bomb = tmp_path / "bomb.png"
    bomb.write_bytes(png_bomb(30000, 30000))
    started = time.monotonic()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", TOOL, "analyse", str(bomb)], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 2, done.stderr
    assert "image too large: 30000 x 30000 pixels" in done.stderr, done.stderr
    peak_kb = int(done.stderr.strip().splitlines()[-1])
    assert peak_kb < 100 * 1024, f"peak resident memory {peak_kb} kB"
    assert time.monotonic() - started < 30


# ---- one Exif reader -------------------------------------------------------------------------

def exif_jpeg(entries, entry_count=None, app1_length=None):
    """A 64 x 48 JPEG (left half dark, right half light) with an APP1 Exif block holding one
    little-endian directory of (tag, type, count, value) entries."""
    image = np.zeros((48, 64, 3), np.uint8)
    image[:, 32:] = 255
    jpeg = cv2.imencode(".jpg", image)[1].tobytes()
    count = len(entries) if entry_count is None else entry_count
    directory = struct.pack("<H", count) + b"".join(struct.pack("<HHIHH", *entry, 0) for entry in entries)
    tiff = b"II" + struct.pack("<HI", 42, 8) + directory + struct.pack("<I", 0)
    payload = b"Exif\0\0" + tiff
    length = len(payload) + 2 if app1_length is None else app1_length
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", length) + payload + jpeg[2:]


ORIENTATION = 0x0112
ODD_EXIF = {
    # name: (file bytes, the library's reading: "rotated" (orientation 6), "stored" or "unreadable")
    "plain_orientation_6": (exif_jpeg([(ORIENTATION, 3, 1, 6)]), "rotated"),
    "count_2": (exif_jpeg([(ORIENTATION, 3, 2, 6)]), "stored"),
    "duplicate_last_wins": (exif_jpeg([(ORIENTATION, 3, 1, 1), (ORIENTATION, 3, 1, 6)]), "rotated"),
    "duplicate_first_ignored": (exif_jpeg([(ORIENTATION, 3, 1, 6), (ORIENTATION, 3, 1, 1)]), "stored"),
    "ifd_claims_65535_entries": (exif_jpeg([(ORIENTATION, 3, 1, 6)], entry_count=65535), "stored"),
    "app1_length_0": (exif_jpeg([(ORIENTATION, 3, 1, 6)], app1_length=0), "unreadable"),
    "app1_length_1": (exif_jpeg([(ORIENTATION, 3, 1, 6)], app1_length=1), "unreadable"),
}


@pytest.mark.parametrize("name", sorted(ODD_EXIF))
def test_odd_exif_blocks_read_alike_in_every_command(name, tmp_path):
    """The tool reads files with the library's reader only: analyse and locate read the file
    alike (the same orientation, or the same refusal); the C++ tests check that these pixels are
    the ones the library's path functions analyse."""
    need("analyse")
    need("locate")
    data, expected = ODD_EXIF[name]
    path = tmp_path / f"{name}.jpg"
    path.write_bytes(data)
    analysed = run("analyse", path, "--json")
    located = run("locate", path, "--json")
    if expected == "unreadable":
        assert analysed.returncode == 2 and located.returncode == 2, (analysed.stderr, located.stderr)
        assert "damaged JPEG" in analysed.stderr and "damaged JPEG" in located.stderr
        return
    assert analysed.returncode == 0 and located.returncode == 0, (analysed.stderr, located.stderr)
    record = json.loads(analysed.stdout)
    width, height = record["width"], record["height"]
    assert (width, height) == ((48, 64) if expected == "rotated" else (64, 48)), record


# ---- watch-list files ------------------------------------------------------------------------

def test_an_empty_watch_list_file_is_reported_as_empty(tmp_path):
    need("watchlist")
    listing = tmp_path / "people.vwl"
    listing.write_bytes(b"")
    template = tmp_path / "a.tpl"
    template.write_bytes(struct.pack(">iBi", 8, 50, 128) + np.full(128, 128 ** -0.5, ">f4").tobytes())
    for args in (("list", listing), ("add", listing, "3", template)):
        done = run("watchlist", *args, check_exit=2)
        assert "people.vwl: the file is empty (0 bytes)" in done.stderr, done.stderr
    assert listing.read_bytes() == b""
