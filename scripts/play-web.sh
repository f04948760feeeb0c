#!/usr/bin/env bash
# Serves the browser version (build-web/, made by build-web.sh when missing) on 127.0.0.1 and
# prints its address; Ctrl+C stops the server. The port is the first argument (8018 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build-web/index.html ] || ./scripts/build-web.sh
port=${1:-8018}
echo "Brakenfold in the browser: http://127.0.0.1:$port/"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory build-web
