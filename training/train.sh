#!/usr/bin/env bash
# Trains the named models (or all of them) from ../shared/data and writes their texts into
# models/, with their cards in training/REPORT.md. Seeded: the same data gives the same texts.
#
#   training/train.sh [--data DIR] [model ...]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(cd "$HERE/.." && pwd)
DATA=""   # default: ../shared/data beside the checkout (vela_train/paths.py)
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
if [ -z "$DATA" ]; then DATA=$(cd "$HERE" && $PY -c "from vela_train import paths; print(paths.default_data_dir())"); fi
[ -d "$DATA" ] || { echo "no data folder at $DATA (use --data DIR)"; exit 1; }
DATA=$(cd "$DATA" && pwd)
export VELA_SHARED_DATA="$DATA"
mkdir -p "$HERE/work"
export PYTHONHASHSEED=0

# 2. The library's own tools (training/tools: feature rows, LBP histograms, model checks) and
#    the landmark teacher.
BUILD="$HERE/work/build"
LBP_TOOL="$BUILD/training/tools/vela_lbp_features/vela_lbp_features"
cmake -S "$REPO" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVELA_BUILD_TRAINING=ON -DVELA_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j2 >/dev/null

# 3. The data catalogue (one table, person-disjoint splits).
$PY "$HERE/catalogue.py" --data "$DATA" --report

# 4. The model texts and trainers agree with the library (no data needed).
$PY -m unittest discover -s "$HERE/tests"

# 5. The landmark teacher, checked against the 300-W hand points once; the trainers run it on
#    the faces they need (results are kept in work/teacher.csv).
[ -s "$HERE/work/teacher_check.md" ] || $PY "$HERE/teach.py" check

# 6. The models: texts into models/, cards into REPORT.md; each text is checked through the
#    library's own loaders before it is written.
#    "projection" is trained by step 7, "landmarks" by step 8, "smile" (the network) by step 9,
#    "mouth_net" by step 10.
OTHERS=()
for m in ${MODELS[@]+"${MODELS[@]}"}; do
  [ "$m" = projection ] || [ "$m" = landmarks ] || [ "$m" = smile ] || [ "$m" = mouth_net ] || OTHERS+=("$m")
done
if [ ${#MODELS[@]} -eq 0 ] || [ ${#OTHERS[@]} -gt 0 ]; then
  $PY "$HERE/train_models.py" ${OTHERS[@]+"${OTHERS[@]}"}
fi

# 7. The recognition projection (models/lbp_projection.bin) from the library's LBP histograms of
#    LFW, ORL and Yale faces, cut with the teacher's eyes (work/teacher.csv) and with those eyes
#    jittered (12 seeded crops a face).
if [ ${#MODELS[@]} -eq 0 ] || printf '%s\n' "${MODELS[@]}" | grep -qx projection; then
  nice -n 5 $PY "$HERE/train_projection.py" --data "$DATA" --tool "$LBP_TOOL"
  # The new file is embedded at build time: rebuild, then score the test pairs through the
  # library, with the teacher's eyes and end to end through the extraction export.
  cmake --build "$BUILD" -j2 >/dev/null
  $PY "$HERE/check_projection.py" --tool "$LBP_TOOL" --library "$BUILD/libvela.so"
  $PY "$HERE/check_projection.py" --extract --library "$BUILD/libvela.so"
  # The match thresholds of the embedded projection (also FRL's faces in work/teacher.csv);
  # copy them into include/vela/vela.h, python/vela/_library.py, the README and the card by hand.
  $PY "$HERE/match_thresholds.py" --data "$DATA" --tool "$LBP_TOOL" --extract --library "$BUILD/libvela.so"
fi

# 8. The 68-point landmark network (models/face_landmarks.onnx): crops cut by the library's own
#    frame functions (vela_landmark_crops) from the 300-W hand points and teacher-labelled faces,
#    a small CNN trained with torch (seeded, 2 threads) and exported to ONNX; the second stage's
#    eye and mouth networks (models/landmark_eye.onnx, landmark_mouth.onnx) likewise; then rebuilt
#    and measured through the library, which also fits the pose regression.
if [ ${#MODELS[@]} -eq 0 ] || printf '%s\n' "${MODELS[@]}" | grep -qx landmarks; then
  # Ten epochs, then six more at a lower peak on crops jittered afresh.
  $PY "$HERE/landmarks.py" crops --frames 3 --seed 1
  OMP_WAIT_POLICY=PASSIVE nice -n 5 $PY "$HERE/landmarks.py" net --epochs 10
  $PY "$HERE/landmarks.py" crops --frames 3 --seed 2
  OMP_WAIT_POLICY=PASSIVE nice -n 5 $PY "$HERE/landmarks.py" net --epochs 6 --lr 6e-4 --resume --install
  # The second stage: one network for the eyes (the image's right eye mirrored), one for the
  # mouth, on crops around each part of every training face (closed eyes cut more often).
  $PY "$HERE/landmarks.py" part-crops --frames 2 --closed-frames 6 --seed 1
  # The 300-W hand points are drawn more often than teacher points (they set the convention the
  # figures are judged by). The mouth network: 20 epochs from scratch, the 300-W faces drawn 3
  # times as often and the eight inner-lip points weighing 4 in the loss (seed 1; about 10 minutes
  # on one thread).
  OMP_WAIT_POLICY=PASSIVE nice -n 5 $PY "$HERE/landmarks.py" part --part eye --epochs 8 --hand-weight 3 --threads 1 --install &
  EYE_JOB=$!
  OMP_WAIT_POLICY=PASSIVE nice -n 5 $PY "$HERE/landmarks.py" part --part mouth --epochs 20 --inner-weight 4 --hand-weight 3 --seed 1 --threads 1 --install
  wait "$EYE_JOB"
  cmake --build "$BUILD" -j2 >/dev/null
  # The figures, and the pose regression (models/head_angles.xml) fitted on training faces'
  # points; rebuilt again to embed it.
  $PY "$HERE/landmarks.py" evaluate --card
  cmake --build "$BUILD" -j2 >/dev/null
fi

# 9. The smile network (models/smile_net.onnx): after the landmarks, whose eye centres place the
#    cut. The library measures GENKI and FRL faces and cuts their lower face (vela_smile_crops), a
#    small CNN is trained with torch on the train split (seeded, 2 threads; the last epoch kept,
#    the limit picked on validation faces), exported to ONNX and checked through OpenCV's dnn; rebuilt to
#    embed it. About 8 minutes (1.5 to measure, 6 to train) on the shared 2-core machine.
if [ ${#MODELS[@]} -eq 0 ] || printf '%s\n' "${MODELS[@]}" | grep -qx smile; then
  cmake --build "$BUILD" -j2 >/dev/null
  OMP_WAIT_POLICY=PASSIVE nice -n 5 $PY "$HERE/smile_net.py" --tool "$BUILD/training/verdict/vela_smile_crops" --install
  cmake --build "$BUILD" -j2 >/dev/null
fi

# 10. The mouth-open network (models/mouth_net.onnx): after the landmarks, which place the mouth's
#     cut and give its shape. The library measures the 300-W faces, the faces with hand-made mouth
#     labels and the FRL neutral portraits and cuts their inner mouth (vela_verdict_rows ...
#     CUTS.u8); a small CNN is trained with torch on the train split (seeded, one thread) towards the
#     inner-lip gap over 0.08 eye distances (300-W hand points, elsewhere the landmark teacher's),
#     its limit picked on the 300-W validation faces, exported to ONNX and checked through OpenCV's
#     dnn; rebuilt to embed it. About 5 minutes (2 to measure, 3 to train) on the shared 2-core
#     machine.
if [ ${#MODELS[@]} -eq 0 ] || printf '%s\n' "${MODELS[@]}" | grep -qx mouth_net; then
  cmake --build "$BUILD" -j2 >/dev/null
  OMP_WAIT_POLICY=PASSIVE nice -n 5 $PY "$HERE/mouth_net.py" --tool "$BUILD/training/verdict/vela_verdict_rows" --install
  cmake --build "$BUILD" -j2 >/dev/null
fi
