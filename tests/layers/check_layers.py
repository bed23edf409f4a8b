#!/usr/bin/env python3
"""Fails when a source file includes a header of a higher layer.

The layer order is the table in src/README.md (one row per layer: number, folders); a file
in src/FOLDER may include headers of its own layer or of a lower one, and the public
vela/vela.h. Usage: check_layers.py SRC_DIR
"""
import pathlib
import re
import sys

ROW = re.compile(r"^\|\s*(\d+)\s*\|([^|]*)\|")
FOLDER = re.compile(r"`([a-z_]+)`")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def read_layers(readme):
    """{folder: layer number} from the README's table."""
    layers = {}
    for line in readme.read_text(encoding="utf-8").splitlines():
        row = ROW.match(line)
        if row:
            for folder in FOLDER.findall(row.group(2)):
                layers[folder] = int(row.group(1))
    return layers


def upward_includes(src, layers):
    """(file, included header, why) for every include that breaks the order."""
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".hpp", ".inc") or not path.is_file():
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in layers:
            problems.append((path, "", f"folder '{folder}' has no layer in src/README.md"))
            continue
        for header in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            top = header.split("/")[0] if "/" in header else folder
            if top == "vela":
                continue
            if top not in layers:
                problems.append((path, header, f"'{top}' is not a layer folder"))
            elif layers[top] > layers[folder]:
                problems.append((path, header, f"layer {layers[top]} ({top}) above layer {layers[folder]} ({folder})"))
    return problems


def main(argv):
    src = pathlib.Path(argv[1] if len(argv) > 1 else "src")
    layers = read_layers(src / "README.md")
    if not layers:
        print(f"no layer table in {src / 'README.md'}")
        return 2
    problems = upward_includes(src, layers)
    for path, header, why in problems:
        print(f"{path.relative_to(src.parent)}: #include \"{header}\": {why}")
    if problems:
        print(f"{len(problems)} include(s) point upward")
        return 1
    print(f"{len(layers)} folders in {len(set(layers.values()))} layers; no include points upward")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
