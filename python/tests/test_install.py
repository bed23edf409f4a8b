"""`pip install ./python` as a user runs it: into a fresh virtual environment (with the system's
packages visible, for numpy and OpenCV), then the installed package imported and used there."""
import json
import os
import re
import shutil
import subprocess
import sys

import pytest

PYTHON_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHECKOUT = os.path.dirname(PYTHON_DIR)
ASTRONAUT = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"

# Run in the environment: where the package came from, its version, the library it found, and one
# real analysis through it.
PROBE = """
import json, vela
record = vela.analyse(%r, eyes=((403 // 2, 201 // 2), (493 // 2, 206 // 2)))
print(json.dumps({"file": vela.__file__, "version": vela.__version__, "library": vela.library_path(),
                  "faceCount": record["faceCount"]}))
"""


def library():
    path = os.environ.get("VELA_LIBRARY") or os.path.join(CHECKOUT, "build", "libvela.so")
    if not os.path.isfile(path):
        pytest.skip(f"no built library at {path} (set VELA_LIBRARY)")
    return os.path.realpath(path)


def test_pip_installs_the_package_into_a_virtual_environment(tmp_path):
    lib = library()
    if not os.path.isfile(ASTRONAUT):
        pytest.skip("the astronaut portrait of python3-skimage is not installed")
    env_dir = tmp_path / "env"
    # Without a pip of its own (installing one takes a minute): the system's pip, visible through
    # the system packages, installs into the environment it runs in.
    made = subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(env_dir)],
                          capture_output=True, text=True)
    python = env_dir / "bin" / "python"
    if made.returncode != 0 or not python.exists():
        pytest.skip(f"no virtual environments here (Debian: python3-venv): {made.stderr.strip()[-200:]}")
    for check in (["-m", "pip", "--version"], ["-c", "import setuptools"]):
        has = subprocess.run([str(python), *check], capture_output=True, text=True)
        if has.returncode != 0:
            pytest.skip(f"pip or setuptools missing (Debian: python3-pip): {has.stderr.strip()[-200:]}")

    # A copy of the package's folder: building writes build/ and *.egg-info beside the sources.
    source = tmp_path / "python"
    shutil.copytree(PYTHON_DIR, source, ignore=shutil.ignore_patterns("tests", "examples", "__pycache__", "build",
                                                                      "*.egg-info"))
    # Offline: the installed setuptools builds it, and numpy is the system's.
    installed = subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index",
                                str(source)], capture_output=True, text=True, timeout=300)
    assert installed.returncode == 0, installed.stdout + installed.stderr

    # Run from an empty folder, so that nothing but the installed copy can be imported.
    work = tmp_path / "elsewhere"
    work.mkdir()
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["VELA_LIBRARY"] = lib
    done = subprocess.run([str(python), "-c", PROBE % ASTRONAUT], cwd=work, env=env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    probe = json.loads(done.stdout)
    assert probe["file"].startswith(str(env_dir)), "the installed copy, not the checkout's"
    assert os.path.realpath(probe["library"]) == lib
    assert probe["faceCount"] == 1
    with open(os.path.join(CHECKOUT, "CMakeLists.txt")) as f:
        assert probe["version"] == re.search(r"project\(vela VERSION ([0-9.]+)", f.read()).group(1)
