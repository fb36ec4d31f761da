# shellcheck shell=bash
# Sourced by the tools that install what they need through apt: missing_packages PKG... prints, one a line,
# those of the Debian packages that are not installed.
missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || printf '%s\n' "$p"
  done
}
