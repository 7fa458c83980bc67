#!/usr/bin/env bash
# Sets everything up and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
build/nimbo/nimbo demo "$@"
