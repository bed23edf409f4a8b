"""Float32 row files exchanged with the C++ tools: the 4 bytes "VLR1", int32 rows, int32
columns (little endian), then the values row by row."""
import numpy as np

MAGIC = b"VLR1"


def write(path, rows):
    a = np.ascontiguousarray(rows, dtype="<f4")
    if a.ndim == 1:
        a = a[None, :]
    with open(path, "wb") as f:
        f.write(MAGIC)
        f.write(np.array(a.shape, dtype="<i4").tobytes())
        f.write(a.tobytes())


def read(path):
    with open(path, "rb") as f:
        if f.read(4) != MAGIC:
            raise ValueError(f"{path} is not a row file")
        rows, cols = np.frombuffer(f.read(8), dtype="<i4")
        data = np.frombuffer(f.read(), dtype="<f4")
    if data.size != rows * cols:
        raise ValueError(f"{path}: {data.size} values for {rows} x {cols}")
    return data.reshape(rows, cols).copy()
