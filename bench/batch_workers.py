#!/usr/bin/python3
"""Photos per second of `vela batch` with 1, 2 and 4 workers over one fixed folder of photographs.

The folder is made at run time by tools/vela/make_sample_folder.py from the shared photograph
collection (50 portraits and 2 broken files; nothing of it is kept) unless --folder names one.
The worker counts are run in turn, round after round, so that a change in the machine's load
touches every count alike; the table gives the median photos/s of each count over the rounds
and its ratio to one worker. The load average is printed before and after: on a shared machine
the figures mean little without it.

usage: bench/batch_workers.py [--tool build/vela] [--rounds 3] [--workers 1,2,4] [--folder DIR]
                              [--data SHARED_DATA] [--opencv-threads N]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SUMMARY = re.compile(r"^(\d+) photos in ([0-9.]+) s \(([0-9.]+) per second, (\d+) workers\)", re.M)


def load_average():
    with open("/proc/loadavg") as f:
        return " / ".join(f.read().split()[:3])


def photos_per_second(tool, folder, workers, env):
    with tempfile.TemporaryDirectory() as out:
        done = subprocess.run([tool, "batch", folder, "--jsonl", os.path.join(out, "out.jsonl"),
                               "--workers", str(workers)], capture_output=True, text=True, env=env)
    found = SUMMARY.search(done.stdout)
    if done.returncode != 0 or not found:
        sys.exit(f"vela batch --workers {workers} failed ({done.returncode}): {done.stderr.strip()}")
    return int(found.group(1)), float(found.group(3))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", default=os.path.join(SOURCE, "build", "vela"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--workers", default="1,2,4")
    parser.add_argument("--folder", help="photographs to analyse (default: a sample made from the shared data)")
    parser.add_argument("--data", default=os.environ.get("VELA_SHARED_DATA")
                        or os.path.join(os.path.dirname(SOURCE), "shared", "data"))
    parser.add_argument("--opencv-threads", type=int,
                        help="set OPENCV_FOR_THREADS_NUM for the tool (default: the tool's own choice)")
    args = parser.parse_args()
    counts = [int(w) for w in args.workers.split(",")]
    env = dict(os.environ)
    if args.opencv_threads is not None:
        env["OPENCV_FOR_THREADS_NUM"] = str(args.opencv_threads)

    with tempfile.TemporaryDirectory() as scratch:
        folder = args.folder
        if folder is None:
            if not os.path.isdir(args.data):
                sys.exit(f"shared photograph collection not found at {args.data}; give --data or --folder")
            folder = os.path.join(scratch, "sample")
            subprocess.run([sys.executable, os.path.join(SOURCE, "tools", "vela", "make_sample_folder.py"), folder,
                            "--count", "50", "--data", args.data], check=True, capture_output=True)
        print(f"load average before: {load_average()}")
        rates = {w: [] for w in counts}
        photos = 0
        for round_index in range(args.rounds):
            for w in counts:
                photos, rate = photos_per_second(args.tool, folder, w, env)
                rates[w].append(rate)
            print(f"round {round_index + 1}: " + ", ".join(f"{w} workers {rates[w][-1]:.2f}" for w in counts)
                  + f" photos/s (load {load_average()})", flush=True)
        print(f"load average after: {load_average()}")

    base = statistics.median(rates[counts[0]])
    print(f"\n{photos} files, {args.rounds} rounds; median photos/s and the ratio to {counts[0]} worker(s):")
    print("| workers | photos/s (median) | all rounds | ratio |")
    print("|---|---|---|---|")
    for w in counts:
        median = statistics.median(rates[w])
        print(f"| {w} | {median:.2f} | {', '.join(f'{r:.2f}' for r in rates[w])} | {median / base:.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
