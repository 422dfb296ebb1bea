#!/usr/bin/env bash
# Installs the Debian packages quarn needs to build and test, and nothing
# that is already there. Safe to run again and again.
#
#   scripts/install-deps.sh          # build and test
#   scripts/install-deps.sh --fuzz   # also clang 19 and its libFuzzer runtime
set -euo pipefail

packages=(
  build-essential cmake git pkg-config python3
  libyaml-dev libre2-dev libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libpugixml-dev libutf8proc-dev libfmt-dev
  libgtest-dev googletest
  librsvg2-bin chromium nodejs neovim man-db shellcheck
)
for arg in "$@"; do
  case "$arg" in
    --fuzz) packages+=(clang-19 libclang-rt-19-dev) ;;
    *) echo "install-deps.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Debian's nodejs comes without npm; NodeSource's carries its own.
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ ${#missing[@]} -ne 0 ]; then
  echo "installing: ${missing[*]}" >&2
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The browser test drives the graph HTML page through playwright-core (the
# system chromium, no browser download), pinned by package-lock.json.
browser_dir="$(dirname "$0")/../tests/browser"
if [ ! -d "$browser_dir/node_modules/playwright-core" ]; then
  echo "installing: playwright-core (npm ci in tests/browser)" >&2
  (cd "$browser_dir" && npm ci --no-audit --no-fund --silent)
fi
