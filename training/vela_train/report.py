"""training/REPORT.md is partly hand-written and partly generated: each generated block sits
between <!-- BEGIN name --> and <!-- END name --> and is replaced whole by the step that makes it."""
import os
import subprocess

from . import paths

REPORT = os.path.join(paths.TRAINING, "REPORT.md")


def replace_section(name, text, report=REPORT):
    begin, end = f"<!-- BEGIN {name} -->", f"<!-- END {name} -->"
    with open(report) as f:
        doc = f.read()
    if begin not in doc or end not in doc:
        raise KeyError(f"REPORT.md has no section {name}")
    head, rest = doc.split(begin, 1)
    _, tail = rest.split(end, 1)
    with open(report, "w") as f:
        f.write(f"{head}{begin}\n{text.rstrip()}\n{end}{tail}")


def section(name, report=REPORT):
    """The text of a generated block as it stands (empty when there is none)."""
    begin, end = f"<!-- BEGIN {name} -->", f"<!-- END {name} -->"
    with open(report) as f:
        doc = f.read()
    if begin not in doc or end not in doc:
        return ""
    return doc.split(begin, 1)[1].split(end, 1)[0]


def commit_id():
    """The commit the working tree is at, marked when it has uncommitted changes."""
    def git(*args):
        return subprocess.run(["git", "-C", paths.REPO, *args], capture_output=True, text=True).stdout.strip()
    head = git("rev-parse", "--short=12", "HEAD") or "unknown"
    dirty = git("status", "--porcelain", "--untracked-files=no")
    return head + ("+changes" if dirty else "")
