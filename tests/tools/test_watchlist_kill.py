"""A large watch-list file survives a SIGKILL at random moments of `vela watchlist add`
(VELA_TOOL names the built executable): afterwards it is the old list or the new one, never
empty or cut. Its own test entry (it writes 211 MB several times).
"""
import os
import random
import signal
import struct
import subprocess
import time

import numpy as np
import pytest

TOOL = os.environ.get("VELA_TOOL", "")

pytestmark = pytest.mark.skipif(not os.path.isfile(TOOL), reason="VELA_TOOL does not name the built vela tool")


def template_bytes(seed):
    """A serialised type-8 template: big-endian type, quality, count and 128 unit-vector values."""
    values = np.random.default_rng(seed).standard_normal(128)
    values = (values / np.linalg.norm(values)).astype(">f4")
    return struct.pack(">iBi", 8, 50, 128) + values.tobytes()


def test_a_large_watch_list_survives_a_kill_at_any_moment_of_add(tmp_path):
    """400 000 entries (211 MB): `watchlist add` is killed at random moments of its run; the list
    is then either the old one or the new one, never empty or cut."""
    if subprocess.run([TOOL, "help", "watchlist"], capture_output=True).returncode != 0:
        pytest.skip("`vela watchlist` is not in this build")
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
    seen = []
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
        for name in os.listdir(folder):  # a killed run may leave its temporary file, never the list cut
            if name != "people.vwl":
                os.remove(folder / name)
    print(f"add took {duration:.2f} s; after each kill: {seen}")
