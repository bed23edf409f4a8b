"""The dask.distributed example: a batch spread over a local cluster of two worker processes
gives the same verdicts, in the same order, as judging in this process, and a file it cannot
read comes back with the reason."""
import os
import sys

import cv2
import numpy as np
import pytest

import vela

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples"))


@pytest.mark.slow
def test_local_cluster_of_two_workers_matches_local_results(portrait, tmp_path):
    pytest.importorskip("dask.distributed")
    if "VELA_JudgeMeasures" not in vela.available():
        pytest.skip("the library does not export VELA_JudgeMeasures yet")
    import dask_batch

    paths = []
    for name, image in (("portrait.png", portrait), ("mirrored.png", cv2.flip(portrait, 1)),
                        ("grey.png", np.full((300, 200, 3), 128, np.uint8))):
        cv2.imwrite(str(tmp_path / name), image)
        paths.append(str(tmp_path / name))
    (tmp_path / "notes.jpg").write_text("not a photograph")
    paths += [str(tmp_path / "notes.jpg"), str(tmp_path / "nope.jpg")]

    results = dask_batch.analyse_batch(paths, workers=2)
    assert [r["file"] for r in results] == paths
    assert results == [dask_batch.analyse_file(p) for p in paths]
    assert results[0] == {**results[0], "status": vela.OK, **_verdict_keys(vela.verdict(paths[0]))}
    assert results[2]["status"] == vela.NO_FACE and results[2]["failed"] == ["face_found"]
    assert results[3]["status"] is None and results[3]["error"] == "not an image file OpenCV can decode"
    assert results[4]["status"] is None and results[4]["error"] == "no such file"


def _verdict_keys(judged):
    return {"passed": judged["passed"], "reason": judged["reason"], "failed": judged["failed"]}
