#!/usr/bin/env bash
# Installs what is missing, builds and starts the program: run.sh [TABLE.dbf]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
# Warnings never stop this build, also in a folder that scripts/test.sh set up.
"$here/scripts/build.sh" "$here/build" -DKELVO_WERROR=OFF
exec "$here/build/src/app/kelvo" "$@"
