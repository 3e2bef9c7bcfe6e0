#!/usr/bin/env bash
# Runs a test program in a private X server of its own, where xdotool's keys arrive as a person's
# keys do (XTEST), through the X server, the window system and Qt's shortcut handling. Exits 77
# (ctest: skipped) where xvfb-run or xdotool is missing.
set -u
for tool in xvfb-run xdotool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done
exec xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb "$@"
