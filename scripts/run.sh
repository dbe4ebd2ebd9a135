#!/usr/bin/env bash
# Sets up, builds and starts the tool on the virtual printer (no hardware needed).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
exec bash scripts/demo.sh "$@"
