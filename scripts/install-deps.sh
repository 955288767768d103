#!/bin/sh
# Installs, from Debian's packages, everything the build and the tests need.
# Does nothing when all is present; runs apt-get update only when it must install.
set -eu

PACKAGES="build-essential cmake libgtest-dev
libmotif-dev libxpm-dev libxt-dev libx11-dev
xvfb xauth xdotool x11-utils x11-apps imagemagick
xfonts-base xfonts-75dpi xfonts-100dpi mwm
clang libclang-rt-14-dev valgrind time python3 util-linux"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
echo "installing:$missing"
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
