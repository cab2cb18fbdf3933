#!/usr/bin/env bash
# Gradescope's setup script: installs what the autograder needs into its image (Debian or Ubuntu).
# The autograder zip holds this file and run_autograder at its top, and the project as project/.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# python3 must be 3.11 or later (tomllib): choose an image whose python3 is (Ubuntu 24.04).
apt-get install -y -qq --no-install-recommends \
  g++ gdb python3 graphviz bubblewrap util-linux ca-certificates >/dev/null
python3 -c 'import tomllib' || { echo "setup.sh: python3 is older than 3.11" >&2; exit 1; }
