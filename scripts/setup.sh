#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the tests and the benchmarks need.
# Runs as root (or through sudo when it is there); running it again does no harm.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config python3 git ca-certificates
  libcurl4-openssl-dev libssl-dev zlib1g-dev libre2-dev libsimdjson-dev
  libpugixml-dev libyaml-cpp-dev libzip-dev libfmt-dev libcpp-httplib-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  python3-clang-16 libclang1-16 libclang-common-16-dev  # the home check parses with clang 16
  openssl busybox util-linux procps
  default-jdk-headless  # builds the suite's Java resources; its Java is the sandboxed device's too
)

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then as_root=(sudo); else
    echo "setup.sh: run as root (or install sudo)" >&2; exit 1
  fi
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup.sh: all packages present"
  exit 0
fi
echo "setup.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
