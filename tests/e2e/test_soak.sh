#!/usr/bin/env bash
# A short soak: a few hundred random commands against the real program and the simulated unit, checked
# against an independent model (scripts/soak; run it without arguments for the long soak).
# Usage: test_soak.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/../../scripts/soak" --build "$1" --commands 300 --seed "${KD714_SOAK_SEED:-1}"
