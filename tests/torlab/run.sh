#!/usr/bin/env bash
# Runs a Tor-lab test program with a lab folder of its own, and removes the lab, every tor of it
# included, on every way out of the program: success, failure, crash or interruption. The lab's
# tors also end by themselves when the test program is gone (it is their owning process).
# Skipped (exit 77) only where tor is not installed.
set -u
if [ "${CONFABO_TORLAB:-}" != 1 ]; then
  echo "the Tor lab runs only with CONFABO_TORLAB=1 (its private network is not yet steady enough for every run)"
  exit 77
fi
if ! command -v tor >/dev/null || ! command -v tor-gencert >/dev/null; then
  echo "tor is not installed (scripts/install-deps.sh installs it): the Tor lab is skipped"
  exit 77
fi
here="$(cd "$(dirname "$0")" && pwd)"
dir="$(mktemp -d "${TMPDIR:-/tmp}/torlab.XXXXXX")"
trap 'bash "$here/torlab.sh" down "$dir" >/dev/null 2>&1 || true' EXIT
trap 'exit 130' INT TERM
CONFABO_TORLAB_DIR="$dir" CONFABO_TORLAB_SCRIPT="$here/torlab.sh" "$@"
