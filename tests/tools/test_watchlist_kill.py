"""A large watch-list file survives a SIGKILL at random moments of `vela watchlist add`
(VELA_TOOL names the built executable): afterwards it is the old list or the new one, never
empty or cut, and the next successful write removes the temporary files the killed runs left.
Its own test entry (it writes 211 MB several times).
"""
import os
import random
import signal
import struct
import subprocess
import time

import numpy as np

from vela_tool import TOOL, need, needs_tool

pytestmark = needs_tool


def template_bytes(seed):
    """A serialised type-8 template: big-endian type, quality, count and 128 unit-vector values."""
    values = np.random.default_rng(seed).standard_normal(128)
    values = (values / np.linalg.norm(values)).astype(">f4")
    return struct.pack(">iBi", 8, 50, 128) + values.tobytes()


def test_a_large_watch_list_survives_a_kill_at_any_moment_of_add(tmp_path):
    """400 000 entries (211 MB): `watchlist add` is killed at random moments of its run; the list
    is then either the old one or the new one, never empty or cut."""
    need("watchlist")
    template = template_bytes(1)
    old = b"VELAWL01" + (struct.pack("<ii", 5, len(template)) + template) * 400_000
    added = tmp_path / "added.tpl"
    added.write_bytes(template_bytes(2))
    new = old + struct.pack("<ii", 9, 521) + template_bytes(2)
    folder = tmp_path / "lists"
    folder.mkdir()
    listing = folder / "people.vwl"

    listing.write_bytes(old)
    started = time.monotonic()
    subprocess.run([TOOL, "watchlist", "add", str(listing), "9", str(added)], check=True, capture_output=True)
    duration = time.monotonic() - started
    assert listing.read_bytes() == new
    assert os.listdir(folder) == ["people.vwl"], "no temporary file is left behind"

    rng = random.Random(20261215)
    seen, leftovers = [], []
    for trial in range(8):
        listing.write_bytes(old)
        process = subprocess.Popen([TOOL, "watchlist", "add", str(listing), "9", str(added)],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Half the kills anywhere in the run, half in its last third (writing, flushing, renaming).
        time.sleep(rng.uniform(0.0, duration) if trial % 2 == 0 else rng.uniform(0.67 * duration, 1.05 * duration))
        process.send_signal(signal.SIGKILL)
        process.wait()
        data = listing.read_bytes()
        assert data == old or data == new, f"trial {trial}: {len(data)} bytes, neither the old list nor the new one"
        seen.append("new" if data == new else "old")
        # A killed run may leave its temporary file (never the list cut), named after the list
        # and the killed writer.
        left = [name for name in os.listdir(folder) if name != "people.vwl" and name not in leftovers]
        for name in left:
            assert name.startswith(f"people.vwl.vela-tmp.{process.pid}."), name
        leftovers.extend(left)
    # The next successful write of the list removes every file the killed runs left.
    listing.write_bytes(old)
    subprocess.run([TOOL, "watchlist", "add", str(listing), "9", str(added)], check=True, capture_output=True)
    assert listing.read_bytes() == new
    assert os.listdir(folder) == ["people.vwl"], "a stale temporary file stays after a successful add"
    print(f"add took {duration:.2f} s; after each kill: {seen}; temporary files left by kills: {len(leftovers)}")


def test_only_temporary_files_of_dead_writers_of_this_list_are_removed(tmp_path):
    """A write removes the temporary files of its own list whose writer process is gone, and
    nothing else: a running writer's file, another list's, and names that only look alike stay."""
    need("watchlist")
    gone = subprocess.Popen(["true"])
    gone.wait()  # a process id that no longer runs (reaped)
    alive = os.getpid()
    added = tmp_path / "added.tpl"
    added.write_bytes(template_bytes(2))
    cases = {  # file name -> removed by the next add of people.vwl
        f"people.vwl.vela-tmp.{gone.pid}.a1B2c3": True,
        f"people.vwl.vela-tmp.{alive}.a1B2c3": False,       # its writer still runs
        f"others.vwl.vela-tmp.{gone.pid}.a1B2c3": False,    # another list's
        f"people.vwl.vela-tmp.{gone.pid}.a1B2c": False,     # not mkstemp's six characters
        f"people.vwl.vela-tmp.x{gone.pid}.a1B2c3": False,   # not a process id
        "people.vwl.XXXXXX": False,
        "people.vwl.bak": False,
    }
    for name in cases:
        (tmp_path / name).write_bytes(b"partial")
    listing = tmp_path / "people.vwl"
    subprocess.run([TOOL, "watchlist", "add", str(listing), "9", str(added)], check=True, capture_output=True)
    for name, removed in cases.items():
        assert (tmp_path / name).exists() != removed, name
    assert sorted(os.listdir(tmp_path)) == sorted({"people.vwl", "added.tpl"} | {n for n, r in cases.items() if not r})
