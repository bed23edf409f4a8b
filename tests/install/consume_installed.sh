#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds a C consumer against it twice: with
# `pkg-config --cflags --libs vela` and with CMake's find_package(vela) and vela::vela.
# usage: consume_installed.sh BUILD_DIR THIS_DIR
set -euo pipefail
BUILD=$1
HERE=$2
PREFIX=$(mktemp -d)
trap 'rm -rf "$PREFIX"' EXIT

cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
PC=$(find "$PREFIX" -name vela.pc)
CONFIG=$(find "$PREFIX" -name velaConfig.cmake)
test -n "$PC" || { echo "no vela.pc installed"; exit 1; }
test -n "$CONFIG" || { echo "no velaConfig.cmake installed"; exit 1; }
test -f "$PREFIX/include/vela/vela.h" || { echo "no header installed"; exit 1; }

export PKG_CONFIG_PATH=$(dirname "$PC")
LIBDIR=$(pkg-config --variable=libdir vela)
test -e "$LIBDIR/libvela.so" || { echo "pkg-config libdir $LIBDIR holds no libvela.so"; exit 1; }
cc -std=c99 -Wall -Wextra -Werror "$HERE/consumer.c" $(pkg-config --cflags --libs vela) -o "$PREFIX/consumer_pc"
LD_LIBRARY_PATH=$LIBDIR "$PREFIX/consumer_pc"

cmake -S "$HERE/cmake_consumer" -B "$PREFIX/cmake_consumer" -DCMAKE_PREFIX_PATH="$PREFIX" >/dev/null
cmake --build "$PREFIX/cmake_consumer" >/dev/null
"$PREFIX/cmake_consumer/consumer"

# The installed tool finds the installed library by itself.
if [ -x "$PREFIX/bin/vela" ]; then
  env -u LD_LIBRARY_PATH "$PREFIX/bin/vela" help >/dev/null
  LINKED=$(env -u LD_LIBRARY_PATH ldd "$PREFIX/bin/vela")
  case "$LINKED" in
    *"libvela.so.0 => $PREFIX/"*) ;;
    *) echo "the installed vela does not use the installed library: $LINKED"; exit 1 ;;
  esac
fi
