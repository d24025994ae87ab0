#!/usr/bin/env bash
# Sets up, builds and starts the program's main job.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" release
exec "$root/build/release/bin/opal-cli" --help
