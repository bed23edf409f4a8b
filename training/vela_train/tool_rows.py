"""The rows a library tool of the form `TOOL LIST.csv OUT.csv` writes for a list of photographs,
kept in a folder by the tool binary's and the list's contents, so an unchanged run is read back."""
import hashlib
import os
import subprocess
import sys
import time

from . import catalogue_io


def tool_rows(tool, listing, out_dir, parts=1):
    """`listing`: the list's text, header line first. `parts` > 1 runs that many tools at once on
    consecutive slices of the list (the machine's cores) and joins their rows in list order."""
    os.makedirs(out_dir, exist_ok=True)
    with open(tool, "rb") as f:
        key = hashlib.sha256(f.read() + listing.encode()).hexdigest()[:16]
    answer = os.path.join(out_dir, f"rows_{key}.csv")
    lines = listing.splitlines()
    if not os.path.exists(answer):
        started = time.time()
        size = -(-(len(lines) - 1) // parts)
        jobs, outs = [], []
        for k in range(parts):
            part_list = os.path.join(out_dir, f"list_{k}.csv")
            with open(part_list, "w") as f:
                f.write("\n".join([lines[0]] + lines[1 + k * size:1 + (k + 1) * size]) + "\n")
            outs.append(f"{answer}.part{k}")
            jobs.append(subprocess.Popen(["nice", "-n", "10", tool, part_list, outs[-1]]))
        if any(j.wait() for j in jobs):
            sys.exit(f"{os.path.basename(tool)} failed")
        with open(answer + ".part", "w") as out:
            for k, name in enumerate(outs):
                with open(name) as f:
                    text = f.read().splitlines()
                out.write("\n".join(text if k == 0 else text[1:]) + "\n")
                os.remove(name)
        os.replace(answer + ".part", answer)
        print(f"measured {len(lines) - 1} faces in {time.time() - started:.0f} s")
    measured = catalogue_io.read_rows(answer)
    assert len(measured) == len(lines) - 1, "the tool answered a different number of rows"
    return measured
