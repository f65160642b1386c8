#!/usr/bin/env bash
# bench/figures.py with the system Python (its lxml reference needs Debian's python3-lxml).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
LUMENOTE_FIGURES_COMMAND="${LUMENOTE_FIGURES_COMMAND:-bench/figures.sh}" exec /usr/bin/python3 "$here/figures.py" "$@"
