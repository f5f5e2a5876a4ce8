#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the program and the tests need.
# Idempotent: only packages that are missing are installed; nothing else is downloaded.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # libraries the studio links
  qtbase5-dev libqt5webkit5-dev libqt5svg5-dev qttools5-dev-tools
  libcurl4-openssl-dev libjsoncpp-dev libfreetype-dev libfontconfig-dev
  libx264-dev libmad0-dev liblog4cxx-dev libssl-dev libsdl2-dev libxcb1-dev libjpeg62-turbo-dev
  fonts-dejavu-core fonts-wqy-microhei fontconfig
  # the free faces of the subtitle font table (kestrin/composer.cpp)
  fonts-wqy-zenhei fonts-noto-cjk fonts-noto-cjk-extra fonts-arphic-uming fonts-arphic-ukai fonts-liberation2
  fonts-crosextra-carlito
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg x264 libjpeg-turbo-progs xvfb xauth sox dbus-daemon openbox xfwm4 libxtst-dev
  espeak-ng x265 libimage-exiftool-perl python3 openssl
  # mpeg2enc: the second outside encoder of the MPEG-2 test streams
  mjpegtools
  # the scaler benchmark's in-process peer
  libswscale-dev
  # the saved login store keeps its secret in the desktop keyring where one runs
  libsecret-1-dev
  # the G.726 test's outside reference coder
  libspandsp-dev
  # the G.729 test's outside encoder and decoder
  libbcg729-dev
  # the AMR narrow-band decoder test's outside encoder and reference decoder
  libopencore-amrnb-dev
  # the MPEG-4 visual decoder test's second outside decoder
  libxvidcore-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: every package is present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
