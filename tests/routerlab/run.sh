#!/usr/bin/env bash
# Runs a router-lab test program with a namespace prefix of its own (cflab<this shell's pid>), and
# removes that lab, miniupnpd included, on every way out of the program: success, failure, crash
# or interruption. A lab left by a run that was killed outright is removed by the next run's "up".
set -u
prefix="cflab$$"
here="$(cd "$(dirname "$0")" && pwd)"
trap 'bash "$here/routerlab.sh" down "$prefix" >/dev/null 2>&1 || true' EXIT
trap 'exit 130' INT TERM
CONFABO_ROUTERLAB_PREFIX="$prefix" CONFABO_ROUTERLAB_SCRIPT="$here/routerlab.sh" "$@"
