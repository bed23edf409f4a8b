#!/usr/bin/python3
"""Spreads the checking of a batch of photographs over a dask.distributed cluster.

Each worker process loads libvela.so once (through the `vela` package), measures the files it
is given and takes the library's verdict on each; the results come back as dicts, one per file,
in input order. By default a local cluster of two single-threaded worker processes is started.

usage: dask_batch.py FILE... [--workers 2] [--scheduler ADDRESS] [--profile TEXT]
"""
import argparse
import collections
import os
import sys

_PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _reason(error, path):
    """The reason a file could not be used, without the file name the caller prints anyway."""
    if isinstance(error, OSError) and error.strerror:
        return error.strerror
    text = str(error)
    return text[len(path) + 2:] if text.startswith(path + ": ") else text


def analyse_file(path, profile=""):
    """Runs on a worker: the library's verdict on one file, or the reason it could not be used."""
    import vela

    try:
        judged = vela.verdict(path, profile)
    except vela.ImageFileError as error:  # the library could not read the file
        return {"file": path, "status": None, "error": error.reason}
    except vela.VelaError as error:
        return {"file": path, "status": error.status, "error": _reason(error, path)}
    except (OSError, ValueError) as error:
        return {"file": path, "status": None, "error": _reason(error, path)}
    measures = judged["measures"]
    return {"file": path, "status": measures["analysisStatus"], "passed": judged["passed"],
            "reason": judged["reason"], "failed": judged["failed"], "record": measures["record"]}


def analyse_batch(paths, workers=2, scheduler=None, profile=""):
    """The verdicts on `paths`, in order, computed on a cluster (a new local one unless a
    scheduler address is given)."""
    from dask.distributed import Client, LocalCluster

    # Worker processes find the package and the library through the environment.
    python_path = os.environ.get("PYTHONPATH", "")
    if _PACKAGE_DIR not in python_path.split(os.pathsep):
        os.environ["PYTHONPATH"] = os.pathsep.join(p for p in (_PACKAGE_DIR, python_path) if p)
    if scheduler:
        with Client(scheduler) as client:
            return client.gather(client.map(analyse_file, list(paths), profile=profile, pure=False))
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with Client(cluster) as client:
            return client.gather(client.map(analyse_file, list(paths), profile=profile, pure=False))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="+")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--scheduler", help="address of a running scheduler instead of a local cluster")
    parser.add_argument("--profile", default="", help='requirements off or limits changed, e.g. "glasses=off"')
    args = parser.parse_args()
    import vela

    try:
        vela.check_profile(args.profile)
    except ValueError as error:
        parser.error(str(error))
    results = analyse_batch(args.files, args.workers, args.scheduler, args.profile)
    counts = collections.Counter("cannot read" if "error" in r else "pass" if r["passed"] else "fail"
                                 for r in results)
    for r in results:
        if "error" in r:
            print(f"{r['file']}: cannot read: {r['error']}")
        elif r["passed"]:
            print(f"{r['file']}: PASS")
        else:
            others = [i for i in r["failed"][1:]]
            print(f"{r['file']}: FAIL: {r['reason']}" + (f" (also: {', '.join(others)})" if others else ""))
    print(", ".join(f"{n} {k}" for k, n in sorted(counts.items())))
    return 1 if counts["cannot read"] else 0


if __name__ == "__main__":
    sys.path.insert(0, _PACKAGE_DIR)
    sys.exit(main())
