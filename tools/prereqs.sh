#!/usr/bin/env bash
# Installs what building and testing need, through apt when run as root; otherwise says what to install.
set -euo pipefail

packages=(ruby ruby-dev cmake g++ make libgtest-dev pkg-config)
# The test set adds the memory checkers, the rake and Bundler route, the documentation tool, the formatter, the Ruby linter, and Graphviz and gnuplot for the pictures.
[ "${1:-}" = "--test" ] && packages+=(valgrind clang libclang-rt-14-dev ruby-ffi rake rake-compiler ruby-bundler yard clang-format graphviz gnuplot-nox rubocop)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
else
  echo "missing packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
