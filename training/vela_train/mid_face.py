"""The mid-face network (708-2-1): windows of the 216 resampling of the face box, positive on the
nose base (vela_features mid-face-windows)."""
from . import face_points as fp
from .search_windows import WindowTask, box_cols, eye_accepts, inside, log_to, train_windows, write_network


MID_CROP = 216
MID_AREA = (152, 184)          # window positions of the 216 crop
MID_R = (4.0, 12.0)            # about 80 px in the 216 crop


def mid_target(face, box):
    c = fp.to_crop(face["nose"], box, MID_CROP)
    return (c[0] - 32, c[1] - 32)


def mid_task(faces):
    setups = []
    for f in faces:
        if not f["boxes"] or f["nose"] is None:
            continue
        t = mid_target(f, f["boxes"][0])
        if inside(t, MID_AREA, 4):
            setups.append((f, box_cols(f, f["boxes"][0]), t, MID_AREA, f["split"]))

    def accepts(chosen, model):
        rows = eye_accepts([s[0] for s in chosen], "-", "mid_face_mine", with_mid=model)
        return [(int(fi), wx, wy) for fi, region, wx, wy, out in rows if int(region) == 2 and out > 0]

    return WindowTask("mid_face", [708, 2, 1], "mid-face-windows", ["path", "scale", "x", "y", "w", "h"],
                      ["wx", "wy"], MID_R, setups, accepts)


def train_mid_face(faces, log):
    log = log_to(log, "mid_face")
    task = mid_task(faces)
    net, metrics, check = train_windows(task, log)
    metrics["faces"] = len(task.setups)
    metrics["roundtrip"] = write_network("mid_face", net, check, log)
    return metrics
