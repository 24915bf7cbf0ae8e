#!/usr/bin/env bash
# Runs the Windows build of the intro with the cheap shader under Wine at a display scaling of 150 %
# (144 DPI) and checks it from outside: the executables declare per-monitor DPI awareness in their
# manifests, as the system's manifest parser reads them (the probe, dpi_probe.exe); the client area
# is 1920 x 1080; F12 after the first finished image saves the picture the Linux frame pipeline makes
# of the same 256 samples (the preview tool, $PREVIEW, of $CHEAP_SHADER); Escape ends it with exit
# code 0.
#
#   wine_dpi.sh <wine prefix> <exe> <dpi probe> [<exe>...]   the probe also reads the other exes
#
# The DPI is the prefix's (HKCU\Control Panel\Desktop, LogPixels): set to 144 for the run and back to
# 96 at its end. Wine's frame at 144 DPI is 5 pixels on each side and a 33-pixel caption: a display
# smaller than 1930 x 1118 gets a virtual X server of 2048 x 1152.
set -uo pipefail

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer dialogs
WINE="${WINE:-wine}"

DPI=144
FRAME_TIMEOUT="${FRAME_TIMEOUT:-150}"  # seconds for the first image
EXIT_TIMEOUT=30                        # seconds from Escape to the end of the process

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

export WINEPREFIX="${1:?wine prefix}"
exe="${2:?exe}"
probe="${3:?dpi probe}"
shift 3
[ -f "$exe" ] || fail "no such executable: $exe"
[ -f "$probe" ] || fail "no such probe: $probe"
[ -d "$WINEPREFIX" ] || fail "wine prefix not prepared: $WINEPREFIX"
[ -x "${PREVIEW:-}" ] && [ -f "${CHEAP_SHADER:-}" ] || fail "PREVIEW and CHEAP_SHADER must name the preview and the shader"

if [ -z "${WINE_RUN_OWN_X:-}" ]; then
    size=$(xwininfo -root 2>/dev/null | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
    width=${size%x*}
    height=${size#*x}
    if [ -z "$width" ] || [ "$width" -lt 1930 ] || [ "$height" -lt 1118 ]; then
        echo "display ${DISPLAY:-none} is ${size:-unavailable}: running on a virtual X server of 2048 x 1152"
        WINE_RUN_OWN_X=1 exec xvfb-run -a -s "-screen 0 2048x1152x24" "$0" "$WINEPREFIX" "$exe" "$probe" "$@"
    fi
fi

# The DPI is read by each Wine process as it starts: set, then the prefix's server left to end, so
# that nothing of the prefix runs at the old DPI.
set_dpi() {
    "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null &&
        wineserver -w
}

exe_dir=$(cd "$(dirname "$exe")" && pwd)
exe_name=$(basename "$exe")
probe=$(cd "$(dirname "$probe")" && pwd)/$(basename "$probe")
pictures="$exe_dir/intro-00[0-9].png"
pid=""
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    fi
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    set_dpi 96 || echo "cannot set the prefix's DPI back to 96" >&2
}
trap cleanup EXIT
set_dpi $DPI || fail "cannot set the prefix's DPI to $DPI"

# What the system reads: its DPI, and each executable's declared awareness (its manifest).
cd "$exe_dir" || fail "cannot enter $exe_dir"
names=("$exe_name")
for other in "$@"; do names+=("$(realpath --relative-to="$exe_dir" "$other")"); done
report=$("$WINE" "$probe" "${names[@]}" | tr -d '\r') || fail "the probe failed"
echo "$report"
[ "$(sed -n 1p <<<"$report")" = "system dpi $DPI" ] || fail "Wine does not run at $DPI DPI"
for name in "${names[@]}"; do
    grep -qxF "$name: dpiAware \"true/pm\" dpiAwareness \"PerMonitorV2, PerMonitor\"" <<<"$report" ||
        fail "$name does not declare per-monitor DPI awareness"
done

rm -f $pictures
start=$(date +%s)
"$WINE" "$exe_name" --final-only &
pid=$!
elapsed() { echo $(($(date +%s) - start)); }
title_of() { xprop -id "$1" _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME([A-Z_0-9]*) = "\(.*\)"$/\1/p'; }

# The program's window (class of the executable; the console window belongs to conhost.exe), then
# its first finished image.
window=""
title=""
deadline=$((start + FRAME_TIMEOUT))
until [[ "$title" == "TIME: "*"   FRAME: "* ]]; do
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; fail "the program ended (exit code $?) after $(elapsed) s"; }
    [ "$(date +%s)" -lt "$deadline" ] || fail "no finished image after $(elapsed) s (window ${window:-none}: \"$title\")"
    if [ -z "$window" ]; then
        for w in $(xdotool search --classname "^${exe_name//./\\.}\$" 2>/dev/null); do
            case "$(title_of "$w")" in Intro* | "TIME: "*) window=$w && break ;; esac
        done
    fi
    [ -n "$window" ] && title=$(title_of "$window")
    sleep 0.2
done
echo "first image after $(elapsed) s: \"$title\""

geometry=$(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
echo "client area $geometry at $DPI DPI"
[ "$geometry" = "1920x1080" ] || fail "client area is $geometry at $DPI DPI, not 1920x1080"

# F12 (keys go where the pointer is: over the window); the picture is complete once its last chunk,
# IEND, is written.
xdotool mousemove 1500 700 key --window "$window" F12 2>/dev/null
picture="$exe_dir/intro-000.png"
deadline=$(($(date +%s) + FRAME_TIMEOUT))
until [ -f "$picture" ] && [ "$(tail -c 8 "$picture" | head -c 4)" = "IEND" ]; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "F12 saved no picture within $FRAME_TIMEOUT s"
    sleep 0.2
done
linux="$(dirname "$WINEPREFIX")/${exe_name%.exe}_dpi_linux.png"
"$PREVIEW" --samples 256 --shader "$CHEAP_SHADER" -o "$linux" >/dev/null || fail "the preview failed"
differing=$(compare -metric AE "$picture" "$linux" null: 2>&1) || true
echo "F12 picture at $DPI DPI against the Linux pipeline's 256 samples: $differing pixels differ"
[ "$differing" = "0" ] || fail "the picture at $DPI DPI differs from the Linux one in $differing pixels"
rm -f $pictures

xdotool key --window "$window" Escape 2>/dev/null
deadline=$(($(date +%s) + EXIT_TIMEOUT))
while kill -0 "$pid" 2>/dev/null; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "still running ${EXIT_TIMEOUT} s after Escape"
    sleep 0.05
done
wait "$pid"
code=$?
echo "exit code $code after Escape"
[ "$code" -eq 0 ] || fail "exit code $code after Escape"
echo "PASS"
