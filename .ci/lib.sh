# What the steps in .ci/ and the commands in scripts/ share; each starts with
#   source "$(dirname "$0")/lib.sh"          (a step of .ci/)
#   source "$(dirname "$0")/../.ci/lib.sh"   (a command of scripts/)
# Strict mode, the top of the tree as the working folder ($root), the step's
# name for its messages ($ci_name, the script's file name) and the number of
# parallel jobs ($jobs: LUMACAST_JOBS, or one per processor).
# shellcheck shell=bash disable=SC2034  # root and jobs are the steps' to use
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
ci_name=$(basename "$0")
jobs=${LUMACAST_JOBS:-$(nproc)}

# fail MESSAGE...: writes "<step>: MESSAGE" to standard error and ends the
# step with status 1.
fail() {
  echo "$ci_name: $*" >&2
  exit 1
}

# ci_preset_dir PRESET: the build folder (binaryDir) of a configure preset of
# CMakePresets.json, as an absolute path.
# ci_preset_targets PRESET: the targets of a build preset, one a line.
ci_preset_dir() { ci_preset binaryDir "$1"; }
ci_preset_targets() { ci_preset targets "$1"; }
ci_preset() {
  python3 - "$@" <<'EOF'
import json
import os
import sys

field, name = sys.argv[1:]
with open("CMakePresets.json", encoding="utf-8") as stream:
    presets = json.load(stream)
kind = "configurePresets" if field == "binaryDir" else "buildPresets"
found = {preset["name"]: preset for preset in presets[kind]}
preset = found.get(name)
if preset is None:
    sys.exit("no preset {} among the {} of CMakePresets.json".format(name, kind))
while field not in preset and preset.get("inherits"):   # a binaryDir may be inherited
    inherits = preset["inherits"]
    preset = found[inherits if isinstance(inherits, str) else inherits[0]]
if field not in preset:
    sys.exit("the preset {} has no {}".format(name, field))
if field == "binaryDir":
    print(os.path.join(os.getcwd(), preset[field].replace("${sourceDir}", os.getcwd())))
else:
    print("\n".join(preset[field]))
EOF
}

# ci_ctest [--no-skips] [--passed NAME]... -- CTEST-ARGUMENTS...
# Runs ctest with the arguments (a preset, a label, ...), its output shown as
# it comes. Returns ctest's status when that is not 0; otherwise 1, with the
# reason, when a test was skipped (with --no-skips) or a NAMEd test did not
# run and pass; 0 when all held.
ci_ctest() {
  local no_skips=no passed=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    case $1 in
      --no-skips) no_skips=yes ;;
      --passed) passed+=("$2"); shift ;;
      *) echo "$ci_name: ci_ctest: unknown option $1" >&2; return 2 ;;
    esac
    shift
  done
  [ "${1:-}" = -- ] && shift
  local log status=0 name
  log=$(mktemp)
  ctest "$@" | tee "$log" || status=$?
  if [ "$status" -eq 0 ] && [ "$no_skips" = yes ] && grep -q "tests did not run" "$log"; then
    echo "$ci_name: a test was skipped; each must run here" >&2
    status=1
  fi
  if [ "$status" -eq 0 ]; then
    for name in "${passed[@]}"; do
      if ! grep -Eq " ${name//./\\.} \.+ +Passed" "$log"; then
        echo "$ci_name: $name did not run and pass" >&2
        status=1
      fi
    done
  fi
  rm -f "$log"
  return "$status"
}

# ci_binfmt ENTRY...: makes the kernel run the programs of another
# architecture through qemu-user (package qemu-user-static): mounts
# binfmt_misc and registers each named entry (qemu-aarch64, qemu-arm) that is
# not registered yet. Needs root.
ci_binfmt() {
  local binfmt=/proc/sys/fs/binfmt_misc entry
  [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
  for entry in "$@"; do
    if [ ! -e "$binfmt/$entry" ]; then
      if [ -x /usr/lib/systemd/systemd-binfmt ]; then
        /usr/lib/systemd/systemd-binfmt "/usr/lib/binfmt.d/$entry.conf"
      else
        grep -v '^#' "/usr/lib/binfmt.d/$entry.conf" > "$binfmt/register"
      fi
    fi
    grep -qx enabled "$binfmt/$entry" || fail "the $entry binfmt entry is not enabled"
  done
}
