#!/bin/sh
# Installs what the build needs, builds the program with its demo payload and
# runs the demo setup file: the wizard when DISPLAY is set, otherwise a silent
# installation into the directory given (default /tmp/tavrisk8-demo).
set -eu
cd "$(dirname "$0")/.."
destination=${1:-/tmp/tavrisk8-demo}

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

if [ -n "${DISPLAY:-}" ]; then
    exec build/tavrisk8-setup
fi
echo "No DISPLAY: installing silently into $destination"
build/tavrisk8-setup -s "$destination"
ls -l "$destination"
echo "Starting the installed demo player:"
cd "$destination" && ./vornex inst
