"""The rows a library tool of the form `TOOL LIST.csv OUT.csv [CUTS.u8]` writes for a list of
photographs, kept in a folder by the tool binary's and the list's contents, so an unchanged run is
read back."""
import hashlib
import os
import subprocess
import sys
import time

from . import catalogue_io


def tool_rows(tool, listing, out_dir, parts=1, cut_bytes=0):
    """`listing`: the list's text, header line first. `parts` > 1 runs that many tools at once on
    consecutive slices of the list (the machine's cores) and joins their rows in list order.
    `cut_bytes` > 0: the tool also writes that many bytes a row to a third file; returns
    (rows, the joined bytes) then."""
    os.makedirs(out_dir, exist_ok=True)
    with open(tool, "rb") as f:
        key = hashlib.sha256(f.read() + listing.encode()).hexdigest()[:16]
    answer = os.path.join(out_dir, f"rows_{key}.csv")
    cuts = os.path.join(out_dir, f"cuts_{key}.u8")
    lines = listing.splitlines()
    if not os.path.exists(answer) or (cut_bytes and not os.path.exists(cuts)):
        started = time.time()
        size = -(-(len(lines) - 1) // parts)
        jobs, outs = [], []
        for k in range(parts):
            part_list = os.path.join(out_dir, f"list_{k}.csv")
            with open(part_list, "w") as f:
                f.write("\n".join([lines[0]] + lines[1 + k * size:1 + (k + 1) * size]) + "\n")
            outs.append(f"{answer}.part{k}")
            jobs.append(subprocess.Popen(["nice", "-n", "10", tool, part_list, outs[-1]]
                                         + ([f"{cuts}.part{k}"] if cut_bytes else [])))
        if any(j.wait() for j in jobs):
            sys.exit(f"{os.path.basename(tool)} failed")
        with open(answer + ".part", "w") as out:
            for k, name in enumerate(outs):
                with open(name) as f:
                    text = f.read().splitlines()
                out.write("\n".join(text if k == 0 else text[1:]) + "\n")
                os.remove(name)
        if cut_bytes:
            with open(cuts + ".part", "wb") as out:
                for k in range(parts):
                    with open(f"{cuts}.part{k}", "rb") as f:
                        out.write(f.read())
                    os.remove(f"{cuts}.part{k}")
            os.replace(cuts + ".part", cuts)
        os.replace(answer + ".part", answer)
        print(f"measured {len(lines) - 1} faces in {time.time() - started:.0f} s")
    measured = catalogue_io.read_rows(answer)
    assert len(measured) == len(lines) - 1, "the tool answered a different number of rows"
    if not cut_bytes:
        return measured
    with open(cuts, "rb") as f:
        data = f.read()
    assert len(data) == cut_bytes * len(measured), "the tool wrote cuts of another size"
    return measured, data
