#!/usr/bin/python3
"""Spreads the analysis of a batch of photographs over a dask.distributed cluster.

Each worker process loads libvela.so once (through the `vela` package) and analyses the files
it is given; the results come back as dicts, one per file, in input order. By default a local
cluster of two single-threaded worker processes is started.

usage: dask_batch.py FILE... [--workers 2] [--scheduler ADDRESS]
"""
import argparse
import collections
import os
import sys

_PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def analyse_file(path):
    """Runs on a worker: the analysis record of one file, or the reason it could not be analysed."""
    import vela

    try:
        return {"file": path, "status": vela.OK, "record": vela.analyse(path)}
    except vela.VelaError as error:
        return {"file": path, "status": error.status, "error": str(error)}
    except (OSError, ValueError) as error:
        return {"file": path, "status": None, "error": str(error)}


def analyse_batch(paths, workers=2, scheduler=None):
    """The records of `paths`, in order, computed on a cluster (a new local one unless a
    scheduler address is given)."""
    from dask.distributed import Client, LocalCluster

    # Worker processes find the package and the library through the environment.
    python_path = os.environ.get("PYTHONPATH", "")
    if _PACKAGE_DIR not in python_path.split(os.pathsep):
        os.environ["PYTHONPATH"] = os.pathsep.join(p for p in (_PACKAGE_DIR, python_path) if p)
    if scheduler:
        with Client(scheduler) as client:
            return client.gather(client.map(analyse_file, list(paths), pure=False))
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with Client(cluster) as client:
            return client.gather(client.map(analyse_file, list(paths), pure=False))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="+")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--scheduler", help="address of a running scheduler instead of a local cluster")
    args = parser.parse_args()
    results = analyse_batch(args.files, args.workers, args.scheduler)
    statuses = collections.Counter("analysed" if r["status"] == 0 else
                                   "no face" if r["status"] == -48 else "error" for r in results)
    for r in results:
        if r["status"] == 0:
            flags = [k for k in ("backgroundBad", "exposureRangeBad", "detailClassA", "glassesHeavy",
                                 "featureNotFound", "mouthPatchFlagged") if r["record"][k]]
            print(f"{r['file']}: faces {r['record']['faceCount']}, findings: {', '.join(flags) or 'none'}")
        else:
            print(f"{r['file']}: {r['error']}")
    print(", ".join(f"{n} {k}" for k, n in sorted(statuses.items())))
    return 0


if __name__ == "__main__":
    sys.path.insert(0, _PACKAGE_DIR)
    sys.exit(main())
