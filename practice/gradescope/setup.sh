#!/usr/bin/env bash
# Gradescope's setup script: installs what the autograder needs into its image (Debian or Ubuntu).
# Gradescope unpacks the autograder zip (practice/gradescope/make-autograder makes it) into
# /autograder/source and runs this from there. AUTOGRADER_NO_APT=1 skips the packages'
# installation, for an image that has them (or a test with no network).
set -euo pipefail
cd "$(dirname "$0")"
if [ "${AUTOGRADER_NO_APT:-}" != 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # python3-tomli reads the answer key on Python 3.10 (Ubuntu 22.04), which has no tomllib;
  # python3-clang reads the students' code.
  apt-get install -y -qq --no-install-recommends \
    g++ gdb python3 python3-tomli python3-clang graphviz bubblewrap util-linux \
    ca-certificates >/dev/null
fi
python3 -c 'import sys; assert sys.version_info >= (3, 10)' 2>/dev/null ||
  { echo "setup.sh: python3 is older than 3.10: choose Ubuntu 22.04 or later" >&2; exit 1; }
python3 -c 'import tomllib' 2>/dev/null || python3 -c 'import tomli' 2>/dev/null ||
  { echo "setup.sh: python3 has no tomllib (3.11) nor tomli: install python3-tomli" >&2; exit 1; }
python3 project/tools/grade-practice --help >/dev/null
