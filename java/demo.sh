#!/usr/bin/env bash
# The main job: protect a sample text with the library just built.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "demo: not yet wired"
