#!/usr/bin/env bash
# Installs a build into a fresh prefix, checks what a host finds there, builds
# app/embed_example against the prefix alone (through its CMake package and
# through pkg-config) and runs it under a private X server on the installed
# test camera; the installed viewer must find its module by itself.
# usage: install_test.sh BUILD_DIR SOURCE_DIR LIBDIR CXX [LAUNCHER [FLAGS]]
set -euo pipefail
build=$1 source=$2 libdir=$3 cxx=$4 launcher=${5:-} flags=${6:-}

work=$build/tests/package/work
prefix=$work/prefix
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work"
export TAVREL_KEYSTORE=$work/keystore
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
for f in bin/tavrel-view bin/tavrel-camera bin/tavrel-rtsp-server bin/tavrel-onvif-device "$libdir/libtavrelipcam.so" "$libdir/libtavrel_com.a" \
         "$libdir/libtavrel_platform.a" \
         include/tavrel/tavrel_ipcam.h include/tavrel/guids.h include/tavrel/com_types.h include/tavrel/com_interfaces.h \
         include/tavrel/variant.h include/tavrel/bstr.h include/tavrel/tavrel_version.h \
         "$libdir/cmake/TavrelIPCam/TavrelIPCamConfig.cmake" "$libdir/pkgconfig/tavrel-ipcam.pc"; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
# A host sees no header of this tree's layout.
if grep -n '#include "[^"]*/' "$prefix"/include/tavrel/*.h; then fail "an installed header includes a tree path"; fi
"$prefix/bin/tavrel-view" --help >/dev/null || fail "tavrel-view --help"

# The example alone, through find_package: nothing of the source tree but its own folder.
cmake_args=(-S "$source/app/embed_example" -B "$work/example" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
            -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags"
            -DCMAKE_EXE_LINKER_FLAGS="$flags")
[ -n "$launcher" ] && cmake_args+=(-DCMAKE_CXX_COMPILER_LAUNCHER="$launcher")
cmake "${cmake_args[@]}" >"$work/configure.log" || { cat "$work/configure.log"; fail "configure against the prefix"; }
cmake --build "$work/example" -j2 >"$work/build.log" || { cat "$work/build.log"; fail "build against the prefix"; }

# The same through pkg-config.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
module=$(pkg-config --variable=module tavrel-ipcam)
[ -f "$module" ] || fail "pkg-config names module '$module', which does not exist"
read -r -a pc_cflags <<<"$(pkg-config --cflags tavrel-ipcam)"
read -r -a pc_libs <<<"$(pkg-config --libs tavrel-ipcam)"
read -r -a extra <<<"$flags"
$launcher "$cxx" -std=c++20 "${extra[@]}" "${pc_cflags[@]}" "$source/app/embed_example/embed_example.cpp" \
  -o "$work/example-pc" "${pc_libs[@]}" || fail "build through pkg-config"

# A private X server and the installed test camera.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
"$prefix/bin/tavrel-camera" --port 0 --size 320x240 --fps 25 >"$work/camera.out" &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/display" ] && grep -q listening "$work/camera.out" && break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start"
port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/camera.out")
[ -n "$port" ] || fail "the test camera did not start"
url=http://127.0.0.1:$port/video.mjpg

# A host under LeakSanitizer meets the memory libdbus keeps for SDL's D-Bus
# connection until the process ends; the viewer suppresses it itself.
if [ -n "$flags" ]; then
  { cat "$source/scripts/sanitizers/lsan.supp"; echo "leak:libdbus-1.so"; } >"$work/lsan.supp"
  export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$work/lsan.supp"
fi
for example in "$work/example/tavrel-embed-example" "$work/example-pc"; do
  out=$(DISPLAY=:$(head -n1 "$work/display") "$example" "$prefix/$libdir/libtavrelipcam.so" "$url" 3) ||
    fail "$example: ${out:-no output}"
  echo "$example: $out"
  [[ $out == *"status: playing"* ]] || fail "$example did not play the camera"
  [[ $out == *'event: status "playing"'* && $out == *"event: picture size "* ]] ||
    fail "$example heard no events of the control"
done

# Without a display, the installed viewer finds its module in the library folder.
env -u DISPLAY "$prefix/bin/tavrel-view" --snapshot "$work/snapshot.png" --frames 3 --timeout 10 "$url" >/dev/null ||
  fail "the installed tavrel-view"
[ -s "$work/snapshot.png" ] || fail "no snapshot from the installed tavrel-view"
echo "PASS"
