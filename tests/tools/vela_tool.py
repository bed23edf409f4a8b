"""Running the built `vela` tool from the tool tests (VELA_TOOL names the executable)."""
import os
import subprocess

import pytest

TOOL = os.environ.get("VELA_TOOL", "")

# Every test module of the tool marks itself with this: without the tool there is nothing to run.
needs_tool = pytest.mark.skipif(not os.path.isfile(TOOL), reason="VELA_TOOL does not name the built vela tool")


def run(*args, check_exit=None):
    """Runs `vela ARGS...`; with check_exit, asserts the exit status (stdout and stderr in the message)."""
    done = subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True, timeout=300)
    if check_exit is not None:
        assert done.returncode == check_exit, (done.stdout, done.stderr)
    return done


def has_command(name):
    return run("help", name).returncode == 0


def need(name):
    """Skips the calling test when this build of the tool has no command NAME."""
    if not has_command(name):
        pytest.skip(f"`vela {name}` is not in this build")
