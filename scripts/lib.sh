# What the scripts under scripts/ share; each sources it right after its
# header comment and `set -euo pipefail`:
#   . "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# It sets ROOT (the project's root) and SCRIPT (the script's name, the prefix
# of its messages), and changes neither the current folder nor the options.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SCRIPT=$(basename "$0")

# Build and test jobs: one per core that this process may run on (nproc
# follows taskset), or TESSILO_JOBS. The presets' own two are for a plain
# cmake --build or ctest typed by hand.
JOBS=${TESSILO_JOBS:-$(nproc)}

# Killed itself (SIGKILL, as by a test runner's timeout), a script cannot stop
# its children; the kernel can, where setpriv offers the parent-death signal.
# Put "${ORPHAN_GUARD[@]}" before a command started in the background.
ORPHAN_GUARD=()
if setpriv --pdeathsig TERM true 2>/dev/null; then
  ORPHAN_GUARD=(setpriv --pdeathsig TERM)
fi

say() { echo "$SCRIPT: $*"; }

# die MESSAGE [LOG]: the message (and the log, as show_log shows it) on
# standard error, then exit status 1.
die() {
  say "$1" >&2
  [ $# -lt 2 ] || show_log "$2" >&2
  exit 1
}

# elapsed START: the seconds since START (a value of $SECONDS), as "N s".
elapsed() { echo "$((SECONDS - $1)) s"; }

# usage [STATUS]: the script's header comment (from its second line to the
# first line that is no comment), then exit STATUS (default 0). The header is
# the help: on standard output for status 0, else on standard error.
usage() {
  local status=${1:-0}
  local text
  text=$(sed -n '2,/^[^#]/{/^[^#]/d;s/^# \{0,1\}//;p}' "$0")
  if [ "$status" = 0 ]; then echo "$text"; else echo "$text" >&2; fi
  exit "$status"
}

# show_log FILE [LINES]: the file, or its last LINES lines, each after "  | "
# and without terminal controls; nothing for a missing or empty file.
show_log() {
  [ -s "$1" ] || return 0
  if [ $# -ge 2 ]; then tail -n "$2" "$1"; else cat "$1"; fi |
    sed 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\x1bc//g; s/^/  | /'
}

# names_or_defaults VAR DEFAULT... -- NAME...: the array VAR holds the NAMEs,
# or the DEFAULTs when no NAME is given.
names_or_defaults() {
  local -n _names=$1
  shift
  local defaults=()
  while [ "$1" != -- ]; do
    defaults+=("$1")
    shift
  done
  shift
  if [ $# -gt 0 ]; then _names=("$@"); else _names=("${defaults[@]}"); fi
}

# run_steps KIND MARK DEFAULT... -- NAME...: runs the functions KIND_NAME in
# the order named (the DEFAULTs when no NAME is given), each between two lines
# framed by MARK that name it and, once it passed, the time it took. A name
# with no function ends the script with status 2 when its turn comes; a step
# that fails ends it with the step's status. A function KIND_begin, where the
# script has one, is called with each NAME before its step. STEPS holds the
# names; STEP_SECONDS[NAME] the seconds of each step that passed; while a
# step runs (and after it failed) STEP_RUNNING names it and STEP_START holds
# its start (a value of $SECONDS).
declare -A STEP_SECONDS=()
STEP_RUNNING=""
STEP_START=0
run_steps() {
  local kind=$1 mark=$2 name
  shift 2
  names_or_defaults STEPS "$@"
  for name in "${STEPS[@]}"; do
    declare -F "${kind}_$name" >/dev/null || {
      say "unknown $kind '$name'" >&2
      exit 2
    }
    echo "$mark $SCRIPT: $name $mark"
    ! declare -F "${kind}_begin" >/dev/null || "${kind}_begin" "$name"
    STEP_RUNNING=$name
    STEP_START=$SECONDS
    "${kind}_$name"
    STEP_SECONDS[$name]=$((SECONDS - STEP_START))
    STEP_RUNNING=""
    echo "$mark $SCRIPT: $name passed in $(elapsed "$STEP_START") $mark"
  done
}

# build_preset CONFIGURE [BUILD]: configures the tree of the configure preset
# (quietly) and builds the build preset BUILD (default: the same name).
build_preset() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "${2:-$1}" --parallel "$JOBS"
}

# test_preset PRESET [ARG...]: ctest's test preset PRESET with JOBS jobs.
test_preset() {
  local preset=$1
  shift
  ctest --preset "$preset" --parallel "$JOBS" "$@"
}

# project_version: the version in project() of the top-level CMakeLists.txt,
# the one place that names it.
project_version() {
  local version
  version=$(sed -n '/^project(/,/)/s/.*VERSION[[:space:]]\{1,\}\([0-9][0-9.]*\).*/\1/p' \
    "$ROOT/CMakeLists.txt" | head -n 1)
  [ -n "$version" ] || die "$ROOT/CMakeLists.txt names no project version"
  echo "$version"
}

# stop_pid PID: TERM, then KILL if it lingers for 5 s; waits for its end.
stop_pid() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# start_xvfb DIR LOG [ARG...]: Xvfb with the ARGs on a free display, its
# output in LOG, stopped by the kernel when this script is killed (see
# ORPHAN_GUARD). -displayfd makes it pick the display and write the number
# to DIR/display once it is ready. Sets XVFB_PID and exports DISPLAY; returns
# 1 when Xvfb ended first, 2 when it was not ready within 10 s (XVFB_PID is
# set then too, for the caller's cleanup).
start_xvfb() {
  local dir=$1 log=$2 _
  shift 2
  "${ORPHAN_GUARD[@]}" Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp "$@" \
    3>"$dir/display" </dev/null >"$log" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do
    grep -q '^[0-9]' "$dir/display" 2>/dev/null && break
    kill -0 "$XVFB_PID" 2>/dev/null || return 1
    sleep 0.1
  done
  grep -q '^[0-9]' "$dir/display" || return 2
  DISPLAY=":$(head -n 1 "$dir/display")"
  export DISPLAY
}

# --- the Windows cross-build (scripts/build-windows and its jobs) ----------

# windows_build_env: sets the cross-build's places and tools (B, DEPS,
# PREFIX, LOGS, TOOLCHAIN, TRIPLET, WINDOWS_SOURCE_PACKAGES), exports what
# the preset win and the libraries' builds read, and makes the folders.
windows_build_env() {
  B=$ROOT/build-win
  DEPS=$B/deps
  PREFIX=$B/prefix
  LOGS=$B/logs
  TOOLCHAIN=$ROOT/cmake/toolchain-mingw-w64.cmake
  TRIPLET=x86_64-w64-mingw32
  WINDOWS_SOURCE_PACKAGES=(rtmidi libyaml simdjson fmtlib)
  export TESSILO_MINGW_PREFIX=$PREFIX
  # The libraries' own trees have no presets; they build with as many jobs as
  # tessilo's build presets give.
  export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2}
  mkdir -p "$DEPS/src" "$DEPS/build" "$PREFIX/lib/pkgconfig" "$PREFIX/include" "$LOGS"
}

# run_logged NAME COMMAND...: runs COMMAND with its output in LOGS/NAME.log;
# on failure shows the log's end and exits 1.
run_logged() {
  local log=$LOGS/$1.log
  shift
  if ! "$@" >"$log" 2>&1; then
    say "FAILED: $*" >&2
    tail -n 40 "$log" >&2
    say "full log: $log" >&2
    exit 1
  fi
}

# unpacked PACKAGE: unpacks the source package's orig tarball in DEPS/src
# (once) and prints the source folder.
unpacked() {
  local p=$1 tarball dir
  tarball=$(compgen -G "$DEPS/src/${p}_*.orig.tar.*" | head -n 1)
  [ -n "$tarball" ] || die "no source package $p in $DEPS/src; run scripts/build-windows-sources"
  dir=$DEPS/src/$(tar -tf "$tarball" | head -n 1 | cut -d/ -f1)
  [ -d "$dir" ] || tar -xf "$tarball" -C "$DEPS/src"
  echo "$dir"
}

# windows_text FROM TO: FROM with Windows line ends (older Notepad shows LF
# files as one line), for every text file that Windows users get.
windows_text() { sed 's/\r\?$/\r/' "$1" >"$2"; }
