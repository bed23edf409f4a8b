#!/usr/bin/env bash
# Trains the named models (or all of them) from ../shared/data and writes their texts into
# models/, with their cards in training/REPORT.md. Seeded: the same data gives the same texts.
#
#   training/train.sh [--data DIR] [model ...]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(cd "$HERE/.." && pwd)
DATA="$REPO/../shared/data"
MODELS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --data) DATA="$2"; shift 2 ;;
    -h|--help) sed -n 2,6p "$0"; exit 0 ;;
    *) MODELS+=("$1"); shift ;;
  esac
done

# 1. Debian packages (the list is requirements-apt.txt).
missing=()
while read -r pkg; do
  [ -z "$pkg" ] && continue
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$HERE/requirements-apt.txt")
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q "${missing[@]}"
fi

PY=/usr/bin/python3
DATA=$(cd "$DATA" && pwd)
mkdir -p "$HERE/work"

# 2. The data catalogue (one table, person-disjoint splits).
$PY "$HERE/catalogue.py" --data "$DATA" --report
