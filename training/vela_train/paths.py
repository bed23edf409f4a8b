"""Where the repository, the shared data and the working folder are."""
import os

TRAINING = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO = os.path.dirname(TRAINING)
WORK = os.path.join(TRAINING, "work")   # git-ignored: catalogue, caches, features, logs
MODELS = os.path.join(REPO, "models")
BUILD = os.environ.get("VELA_TRAINING_BUILD", os.path.join(WORK, "build"))   # where train.sh builds the tools


def tool(name):
    """A training tool (training/tools/NAME) in the training build."""
    return os.path.join(BUILD, "training", "tools", name, name)


def verdict_tool(name="vela_verdict_rows"):
    """A tool of training/verdict (the measured layer's rows and cuts) in the training build,
    else in build/."""
    for build in (BUILD, os.path.join(REPO, "build")):
        found = os.path.join(build, "training", "verdict", name)
        if os.path.exists(found):
            return found
    return os.path.join(BUILD, "training", "verdict", name)


def default_data_dir():
    """../shared/data beside the checkout; VELA_SHARED_DATA overrides it, and a git worktree
    one level deeper (wt/<name>) finds the same folder two levels up."""
    env = os.environ.get("VELA_SHARED_DATA")
    if env:
        return env
    for up in ("..", os.path.join("..", "..")):
        candidate = os.path.normpath(os.path.join(REPO, up, "shared", "data"))
        if os.path.isdir(candidate):
            return candidate
    return os.path.normpath(os.path.join(REPO, "..", "shared", "data"))
