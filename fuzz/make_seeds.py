#!/usr/bin/python3
"""Writes the seed corpus of every fuzz target into OUT/<target>/, made here from scratch:
tiny JPEG and PNG images with and without an Exif block, the model texts in models/, a small
network text, and serialised face templates. Nothing is read from the shared data folder.

usage: make_seeds.py OUT_DIR
"""
import os
import struct
import sys

import cv2
import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def encode(ext, image, params=()):
    ok, data = cv2.imencode(ext, image, list(params))
    assert ok
    return data.tobytes()


def exif_block(orientation, big_endian):
    """An APP1 segment holding a TIFF header and one directory with the orientation entry."""
    e = ">" if big_endian else "<"
    tiff = (b"MM" if big_endian else b"II") + struct.pack(e + "HI", 42, 8)
    entries = [struct.pack(e + "HHIHH", 0x0112, 3, 1, orientation, 0),
               struct.pack(e + "HHII", 0x011A, 5, 1, 0)]
    tiff += struct.pack(e + "H", len(entries)) + b"".join(entries) + struct.pack(e + "I", 0)
    payload = b"Exif\0\0" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload


def with_exif(jpeg, orientation, big_endian):
    return jpeg[:2] + exif_block(orientation, big_endian) + jpeg[2:]


def images():
    rng = np.random.default_rng(12)
    gradient = np.dstack([np.tile(np.arange(0, 256, 8, dtype=np.uint8), (24, 1))] * 3)
    noise = rng.integers(0, 256, (16, 16, 3), dtype=np.uint8)
    portrait = np.full((64, 48, 3), (230, 230, 230), np.uint8)
    cv2.ellipse(portrait, (24, 30), (12, 16), 0, 0, 360, (120, 140, 190), -1)
    cv2.rectangle(portrait, (8, 50), (40, 64), (60, 60, 60), -1)
    out = {
        "gradient.jpg": encode(".jpg", gradient, [cv2.IMWRITE_JPEG_QUALITY, 50]),
        "noise.png": encode(".png", noise),
        "portrait.jpg": encode(".jpg", portrait),
        "portrait.png": encode(".png", portrait, [cv2.IMWRITE_PNG_COMPRESSION, 9]),
        "grey.png": encode(".png", cv2.cvtColor(noise, cv2.COLOR_BGR2GRAY)),
        "grey.jpg": encode(".jpg", cv2.cvtColor(gradient, cv2.COLOR_BGR2GRAY)),
        "sixteen_bit.png": encode(".png", noise.astype(np.uint16) * 257),
        "alpha.png": encode(".png", np.dstack([noise, noise[:, :, 0]])),
        "tiny.bmp": encode(".bmp", noise[:4, :4]),
        "one_pixel.png": encode(".png", noise[:1, :1]),
        "progressive.jpg": encode(".jpg", portrait, [cv2.IMWRITE_JPEG_PROGRESSIVE, 1]),
    }
    jpeg = out["portrait.jpg"]
    for orientation, big_endian in ((6, False), (3, True), (8, True), (1, False)):
        name = "exif_o%d_%s.jpg" % (orientation, "mm" if big_endian else "ii")
        out[name] = with_exif(jpeg, orientation, big_endian)
    face = astronaut_face()
    if face is not None:
        out["astronaut_face.jpg"] = encode(".jpg", face, [cv2.IMWRITE_JPEG_QUALITY, 70])
    return out


def astronaut_face():
    """The public-domain astronaut portrait that python3-skimage ships, cut to its face."""
    try:
        from skimage import data
    except ImportError:
        return None
    rgb = data.astronaut()
    face = cv2.cvtColor(rgb[0:260, 110:290], cv2.COLOR_RGB2BGR)
    return cv2.resize(face, (90, 130), interpolation=cv2.INTER_AREA)


def network_text():
    """A 3-2-1 network in the my_nn format: hidden SIGMOID_SYM, output TANH."""
    rng = np.random.default_rng(3)
    w0 = " ".join("%.6f" % v for v in rng.normal(size=2 * 4))
    w1 = " ".join("%.6f" % v for v in rng.normal(size=1 * 3))
    return ('<?xml version="1.0"?>\n<opencv_storage>\n<my_nn>\n'
            '  <layer_sizes type_id="opencv-matrix"><rows>1</rows><cols>3</cols><dt>i</dt>'
            '<data>3 2 1</data></layer_sizes>\n'
            '  <creation_flags>0</creation_flags>\n'
            '  <hidden_activation_function>SIGMOID_SYM</hidden_activation_function>\n'
            '  <output_activation_function>TANH</output_activation_function>\n'
            '  <weights><_>%s</_><_>%s</_></weights>\n'
            '</my_nn>\n</opencv_storage>\n' % (w0, w1)).encode()


def svm_text():
    """A small linear two-class machine trained here and written by OpenCV."""
    samples = np.array([[0, 0], [1, 0.5], [4, 4], [5, 4.5]], np.float32)
    labels = np.array([0, 0, 1, 1], np.int32)
    svm = cv2.ml.SVM_create()
    svm.setKernel(cv2.ml.SVM_LINEAR)
    svm.train(samples, cv2.ml.ROW_SAMPLE, labels)
    fs = cv2.FileStorage(".xml", cv2.FILE_STORAGE_WRITE | cv2.FILE_STORAGE_MEMORY)
    svm.write(fs, "my_svm")
    return fs.releaseAndGetString().encode()


def face_template(seed, type_code=8, quality=87):
    """A serialised template: big-endian type, quality byte, count, then the unit vector."""
    rng = np.random.default_rng(seed)
    values = rng.normal(size=128).astype(np.float32)
    values /= np.linalg.norm(values)
    return struct.pack(">iBi", type_code, quality, 128) + values.astype(">f4").tobytes()


def model_texts():
    """The committed model texts, sorted by element: (networks, machines)."""
    networks, machines = {}, {}
    folder = os.path.join(ROOT, "models")
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".xml"):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            text = f.read()
        if len(text) > 200000:
            continue  # the large models only slow the search
        if b"<my_nn" in text:
            networks[name] = text
        elif b"<my_svm" in text:
            machines[name] = text
    return networks, machines


def main():
    out = sys.argv[1]
    imgs = images()
    for name, data in imgs.items():
        write(os.path.join(out, "image_fuzz"), name, data)
        write(os.path.join(out, "face_fuzz"), name, data)
        if name.endswith(".jpg"):
            write(os.path.join(out, "exif_fuzz"), name, data)
    write(os.path.join(out, "exif_fuzz"), "bare_block.bin", b"\xff\xd8" + exif_block(6, True))

    networks, machines = model_texts()
    networks["small.xml"] = network_text()
    machines["trained_here.xml"] = svm_text()
    for name, text in networks.items():
        write(os.path.join(out, "nn_text_fuzz"), name, text)
    for name, text in machines.items():
        write(os.path.join(out, "svm_text_fuzz"), name, text)

    a, b = face_template(1), face_template(2)
    write(os.path.join(out, "template_fuzz"), "two_templates.bin", a + b)
    write(os.path.join(out, "template_fuzz"), "same_template.bin", a + a)
    write(os.path.join(out, "template_fuzz"), "other_type.bin", a + face_template(3, type_code=5))
    write(os.path.join(out, "template_fuzz"), "three_templates.bin", a + b + face_template(4))


if __name__ == "__main__":
    main()
