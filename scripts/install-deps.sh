#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with. Idempotent:
# returns at once when everything is present. Uses sudo when not root.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  libpixman-1-dev libcairo2-dev libpango1.0-dev
  libjpeg62-turbo-dev libpng-dev libwebp-dev libgif-dev libtiff-dev libexif-dev
  libminizip-dev zlib1g-dev libstb-dev
  liblcms2-dev libexiv2-dev libheif-dev libgs-common
  libtbb-dev libcli11-dev libfmt-dev libgtest-dev libbenchmark-dev
  python3-dev pybind11-dev python3-numpy python3-pytest
  qt6-base-dev qt6-image-formats-plugins qt6-translations-l10n
  fonts-liberation2 fonts-dejavu-core fonts-noto-cjk poppler-utils
  xvfb xauth x11-utils
  librsvg2-bin desktop-file-utils appstream shared-mime-info man-db parallel
)
# Extra groups: "bench" adds the peers the benchmarks compare against,
# "fuzz" the compiler runtime for fuzzing and sanitizers, "cluster" a
# scheduler to run a one-node cluster on this machine (make test-cluster).
for group in "$@"; do
  case "$group" in
    bench) PACKAGES+=(libopencv-dev libjpeg-turbo-progs imagemagick bc) ;;
    fuzz) PACKAGES+=(clang libclang-rt-14-dev) ;;
    cluster) PACKAGES+=(slurm-wlm munge) ;;
    *) echo "install-deps.sh: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
