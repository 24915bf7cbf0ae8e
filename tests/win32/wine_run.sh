#!/usr/bin/env bash
# Runs the Windows build of the intro with the cheap shader under Wine on the X display and checks
# it from outside: the title shows the progress before the first image is finished, then reaches
# "FRAME: 1" and later frames; the client area is 1920 x 1080; a screenshot of the window shows the
# image averaged over the samples; F12 saves that picture, once per press, byte for byte the picture
# the Linux frame pipeline makes of the same samples (the preview tool, $PREVIEW, of $CHEAP_SHADER,
# when both are given); a window covered for 2 s shows its picture again within 2 s of being
# uncovered; a region dragged with the mouse renders on its own, byte for byte the preview's --rect
# picture, and a right click clears it; Escape typed while another window has the focus changes
# nothing; and once the focus is back in the program's window, F12 saves a picture and Escape ends it
# with exit code 0.
#
#   wine_run.sh prefix <wine prefix>     prepare the prefix (once per test run)
#   wine_run.sh stop <wine prefix>       end what is left of that prefix's wine server
#   wine_run.sh run <wine prefix> <exe>  the run itself; its screenshot lands beside the prefix
#
# Wine's window frame must fit on the screen (at least 1928 x 1107), or Wine shrinks the window and
# the client area with it: a run on a smaller display starts its own virtual X server of 2048 x 1152.
set -uo pipefail

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer dialogs
WINE="${WINE:-wine}"

FRAME_TIMEOUT="${FRAME_TIMEOUT:-150}"  # seconds for each awaited image
EXIT_TIMEOUT=30                        # seconds from Escape to the end of the process

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

mode="${1:-}"
export WINEPREFIX="${2:?wine prefix}"

case "$mode" in
prefix)
    mkdir -p "$WINEPREFIX"
    "$WINE" wineboot -i || fail "wineboot -i failed"
    # Without a window manager (Xvfb has none), Wine's X11 driver activates a window that gets the
    # focus back only when a window manager asks it to (WM_TAKE_FOCUS): keys would go nowhere until a
    # click. Off, the focus itself activates it (docs/windows.md).
    "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v UseTakeFocus /d N /f >/dev/null ||
        fail "cannot set UseTakeFocus"
    # 100 % display scaling (wine_dpi.sh raises it for its run and sets it back).
    "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null ||
        fail "cannot set the DPI"
    wineserver -w
    echo "wine prefix ready: $WINEPREFIX"
    exit 0
    ;;
stop)
    [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null
    exit 0
    ;;
run) ;;
*) fail "usage: $0 prefix|stop|run <wine prefix> [exe]" ;;
esac

exe="${3:?exe}"
[ -f "$exe" ] || fail "no such executable: $exe"
[ -d "$WINEPREFIX" ] || fail "wine prefix not prepared: $WINEPREFIX"

# The window is 1920 x 1080 client pixels plus Wine's frame: 4 pixels on each side, a 23-pixel caption.
if [ -z "${WINE_RUN_OWN_X:-}" ]; then
    size=$(xwininfo -root 2>/dev/null | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
    width=${size%x*}
    height=${size#*x}
    if [ -z "$width" ] || [ "$width" -lt 1928 ] || [ "$height" -lt 1107 ]; then
        echo "display ${DISPLAY:-none} is ${size:-unavailable}: running on a virtual X server of 2048 x 1152"
        WINE_RUN_OWN_X=1 exec xvfb-run -a -s "-screen 0 2048x1152x24" "$0" "$@"
    fi
fi

exe_dir=$(cd "$(dirname "$exe")" && pwd)
exe_name=$(basename "$exe")
shot="$(dirname "$WINEPREFIX")/${exe_name%.exe}_wine.png"
rm -f "$shot"

cd "$exe_dir"
start=$(date +%s)
# Only finished images on screen (the screenshot checks the average of all samples); this also
# checks that the Windows command line reaches the program.
"$WINE" "$exe_name" --final-only &
pid=$!

other_pid=""
cleanup() {
    [ -n "$other_pid" ] && kill "$other_pid" 2>/dev/null
    if kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    fi
    wineserver -k 2>/dev/null
}
trap cleanup EXIT

elapsed() { echo $(($(date +%s) - start)); }

title_of() { xprop -id "$1" WM_NAME 2>/dev/null | sed -n 's/^WM_NAME([A-Z_]*) = "\(.*\)"$/\1/p'; }

# The program's window: class of the executable, title "Intro" or a statistics line (the console
# window that the program allocates belongs to conhost.exe).
window=""
deadline=$((start + FRAME_TIMEOUT))
while [ -z "$window" ]; do
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; fail "the program ended (exit code $?) before its window appeared"; }
    [ "$(date +%s)" -lt "$deadline" ] || fail "no window after $(elapsed) s"
    for w in $(xdotool search --classname "^${exe_name//./\\.}\$" 2>/dev/null); do
        case "$(title_of "$w")" in
        Intro* | "TIME: "*) window=$w && break ;;
        esac
    done
    [ -n "$window" ] || sleep 0.2
done
echo "window $window after $(elapsed) s: \"$(title_of "$window")\""

# Waits until the title shows frame $1 or a later one, leaving it in $title; the progress titles
# seen on the way are counted in $progress_titles.
title=""
progress_titles=0
wait_for_frame() {
    local want=$1 frame deadline=$(($(date +%s) + FRAME_TIMEOUT))
    while :; do
        kill -0 "$pid" 2>/dev/null || { wait "$pid"; fail "the program ended (exit code $?) waiting for frame $want"; }
        title=$(xprop -id "$window" _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME([A-Z_0-9]*) = "\(.*\)"$/\1/p')
        [[ "$title" =~ ^Intro\ —\ sample\ [0-9]+\ /\ 256,\ about\ [0-9] ]] && progress_titles=$((progress_titles + 1))
        frame=$(sed -n 's/^TIME: -\{0,1\}[0-9.]*   FRAME: \([0-9]*\)   FPS: .*/\1/p' <<<"$title")
        [ -n "$frame" ] && [ "$frame" -ge "$want" ] && return
        [ "$(date +%s)" -lt "$deadline" ] || fail "title still \"$title\" after $(elapsed) s, waiting for frame $want"
        sleep 0.2
    done
}

wait_for_frame 1
echo "after $(elapsed) s: \"$title\"; $progress_titles progress titles seen before"
[ "$progress_titles" -gt 0 ] || fail "the title never showed the progress before the first image"
[[ "$title" == *"   FRAME: 1   "* ]] || fail "the first finished image shows \"$title\" instead of FRAME: 1"

wait_for_frame 2
echo "after $(elapsed) s: \"$title\""

# Wine's X window for the top-level window is its client area.
geometry=$(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
echo "client area $geometry"
[ "$geometry" = "1920x1080" ] || fail "client area is $geometry, not 1920x1080"

import -window "$window" "$shot" || fail "no screenshot of window $window"
# The cheap shader (tests/e2e/cheap.glsl) leaves the rows outside the 1920 x 810 band black and
# draws one colour inside it; over the samples red alternates 0 and 1, green ramps from 0 to 1 and
# blue is 0.25. Averaged in the accumulation buffer red and green come out near 0.5 (about 0.73 and
# 0.59 with Mesa, which accumulates in linear light); the last sample alone, without an
# accumulation buffer, would give red and green 1. The window's untouched background is
# (0.19, 0.13, 0.06).
colours=$(identify -format '%k' "$shot") || fail "cannot read $shot"
stats=$(convert "$shot" -crop 200x200+860+440 +repage -format '%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]' info:) ||
    fail "cannot read $shot"
read -r red green blue <<<"$stats"
band=$(convert "$shot" -crop 1920x60+0+0 +repage -format '%[fx:maxima.r] %[fx:maxima.g] %[fx:maxima.b]' info:) ||
    fail "cannot read $shot"
echo "screenshot $shot: $colours colours; picture centre mean red $red green $green blue $blue; top band maxima $band"
[ "$colours" -gt 1 ] || fail "the screenshot is one flat colour"
[ "$band" = "0 0 0" ] || fail "the letterbox band is not black ($band)"
in_range() { awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v >= lo && v <= hi) }'; }
in_range "$red" 0.3 0.85 && in_range "$green" 0.3 0.85 && in_range "$blue" 0.15 0.35 ||
    fail "the window does not show the averaged image (mean red $red, green $green, blue $blue)"

# F12: three presses 0.3 s apart, three files; each the picture shown (the finished image stays on
# screen while the next one is sampled: --final-only).
pictures="$exe_dir/intro-00[0-9].png"
rm -f $pictures
xdotool mousemove 1500 700 2>/dev/null  # keys go where the pointer is: over the window
for i in 1 2 3; do
    xdotool key --window "$window" F12 2>/dev/null
    sleep 0.3
done
deadline=$(($(date +%s) + 30))
while [ ! -e "$exe_dir/intro-002.png" ] && [ "$(date +%s)" -lt "$deadline" ]; do sleep 0.5; done
sleep 3  # the last file written out, and time for a fourth file that must not come
count=$(ls $pictures 2>/dev/null | wc -l)
[ "$count" -eq 3 ] || fail "three F12 presses gave $count files"
for f in $pictures; do
    differing=$(compare -metric AE "$f" "$shot" null: 2>&1) || true
    echo "$(basename "$f"): $differing pixels differ from the window"
    [ "$differing" = "0" ] || fail "$(basename "$f") is not the picture shown"
done
if [ -n "${PREVIEW:-}" ] && [ -n "${CHEAP_SHADER:-}" ]; then
    linux="$(dirname "$WINEPREFIX")/${exe_name%.exe}_linux.png"
    "$PREVIEW" --samples 256 --shader "$CHEAP_SHADER" -o "$linux" >/dev/null || fail "the preview failed"
    differing=$(compare -metric AE "$exe_dir/intro-000.png" "$linux" null: 2>&1) || true
    echo "F12 picture against the Linux pipeline's 256 samples: $differing pixels differ"
    [ "$differing" = "0" ] || fail "the Windows executable's picture differs from the Linux one in $differing pixels"
fi

# Covered by another window for 2 s, then uncovered: the picture is back within 2 s.
xmessage -geometry 1000x500+100+300 -bg white "cover" 2>/dev/null &
cover=$!
sleep 2
covered="$(dirname "$WINEPREFIX")/${exe_name%.exe}_covered.png"
import -window root -crop 1x1+600+550 +repage "$covered" 2>/dev/null
kill "$cover"
uncovered=$(date +%s.%N)
# Watched at one pixel under the cover (a whole screenshot takes seconds here), then the whole window.
read -r left top < <(xwininfo -id "$window" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}')
pixel_of() { convert "$1" -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info: 2>/dev/null; }
want=$(convert "$exe_dir/intro-000.png" -crop "1x1+$((600 - left))+$((550 - top))" +repage png:- | pixel_of png:-)
restored=""
while [ -z "$restored" ]; do
    import -window root -crop 1x1+600+550 +repage "$covered.now.png" 2>/dev/null
    [ "$(pixel_of "$covered.now.png")" = "$want" ] && restored=yes && break
    awk -v a="$uncovered" -v b="$(date +%s.%N)" 'BEGIN { exit !(b - a < 2) }' || break
    sleep 0.1
done
seconds=$(awk -v a="$uncovered" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
rm -f "$covered.now.png"
import -window "$window" "$shot" 2>/dev/null
differing=$(compare -metric AE "$shot" "$exe_dir/intro-000.png" null: 2>&1) || true
cover=$(convert "$covered" -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info: 2>/dev/null)
echo "cover $cover; picture back: ${restored:-no} after $seconds s; then $differing pixels differ from the F12 picture"
[ "$cover" = "255,255,255" ] || fail "the cover window was not on top ($cover)"
[ -n "$restored" ] || fail "the window does not show its picture 2 s after being uncovered"
[ "$differing" = "0" ] || fail "the uncovered window differs from its picture in $differing pixels"
rm -f $pictures

# A region dragged with the left button renders on its own (the title says so) until its 256 samples
# are done; F12 then saves it, byte for byte the Linux pipeline's picture of that rectangle, the
# rest as before; a right click clears it and the full picture goes on.
wine_title() { xprop -id "$window" _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME([A-Z_0-9]*) = "\(.*\)"$/\1/p'; }
rx=400 ry=500 rw=64 rh=48
xdotool mousemove $((left + rx)) $((top + ry)) mousedown 1 mousemove $((left + rx + 30)) $((top + ry + 20)) \
    mousemove $((left + rx + rw)) $((top + ry + rh)) mouseup 1 2>/dev/null
deadline=$(($(date +%s) + FRAME_TIMEOUT))
until [[ "$(wine_title)" == "Intro — region $rw × $rh finished"* ]]; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "the region's title is \"$(wine_title)\" after $FRAME_TIMEOUT s"
    sleep 0.2
done
echo "region dragged: \"$(wine_title)\""
xdotool key --window "$window" F12 2>/dev/null
deadline=$(($(date +%s) + 30))
while [ ! -e "$exe_dir/intro-000.png" ] && [ "$(date +%s)" -lt "$deadline" ]; do sleep 0.5; done
sleep 1
[ -e "$exe_dir/intro-000.png" ] || fail "F12 with a region set saved nothing"
masked="$(dirname "$WINEPREFIX")/${exe_name%.exe}_masked"
box="rectangle $rx,$ry $((rx + rw - 1)),$((ry + rh - 1))"
convert "$exe_dir/intro-000.png" -fill black -draw "$box" "$masked.region.png" &&
    convert "$shot" -fill black -draw "$box" "$masked.before.png" || fail "cannot read the region picture"
outside=$(compare -metric AE "$masked.region.png" "$masked.before.png" null: 2>&1) || true
rm -f "$masked".*.png
echo "region picture: $outside pixels outside the region differ from the picture before"
[ "$outside" = "0" ] || fail "outside the region the picture changed in $outside pixels"
if [ -n "${PREVIEW:-}" ] && [ -n "${CHEAP_SHADER:-}" ]; then
    rect="$(dirname "$WINEPREFIX")/${exe_name%.exe}_rect.png"
    "$PREVIEW" --samples 256 --rect $rx $ry $rw $rh --shader "$CHEAP_SHADER" -o "$rect" >/dev/null ||
        fail "the preview of the rectangle failed"
    convert "$exe_dir/intro-000.png" -crop "${rw}x${rh}+$rx+$ry" +repage "$rect.window.png" ||
        fail "cannot crop the region picture"
    differing=$(compare -metric AE "$rect.window.png" "$rect" null: 2>&1) || true
    echo "region against the Linux pipeline's --rect picture: $differing pixels differ"
    [ "$differing" = "0" ] || fail "the region differs from the preview's --rect picture in $differing pixels"
fi
rm -f $pictures
xdotool click 3 2>/dev/null
deadline=$(($(date +%s) + 30))
while [[ "$(wine_title)" == "Intro — region"* ]]; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "a right click did not clear the region"
    sleep 0.2
done
echo "region cleared by a right click: \"$(wine_title)\""

# Keys count only in the program's window. Typed through the server's keyboard (XTEST) while another
# window has the focus, Escape held for 2 s and pressed ten times leaves the program drawing; once the
# focus is back in the program's window (which had it before), F12 saves a picture and Escape ends
# it.
xdotool windowfocus --sync "$window" 2>/dev/null || fail "cannot focus the program's window"
xmessage -name wine_run_editor -geometry 600x300+100+300 -bg white "editor" 2>/dev/null &
other_pid=$!
other=""
for _ in $(seq 50); do
    other=$(xdotool search --classname '^wine_run_editor$' 2>/dev/null | head -n 1)
    [ -n "$other" ] && break
    sleep 0.1
done
[ -n "$other" ] || fail "no other window to type into"
key_cases=(
    "held for 2 s|keydown Escape sleep 2 keyup Escape"
    "pressed ten times|key --repeat 10 --delay 300 Escape"
)
for key_case in "${key_cases[@]}"; do
    xdotool windowfocus --sync "$other" 2>/dev/null || fail "cannot focus the other window"
    xdotool ${key_case#*|} 2>/dev/null
    sleep 2 # Escape in the window ends the program within a strip, well within this
    kill -0 "$pid" 2>/dev/null || fail "Escape ${key_case%%|*} in another window ended the program"
    echo "Escape ${key_case%%|*} in another window: still running"
done
kill "$other_pid" 2>/dev/null
wait "$other_pid" 2>/dev/null

xdotool windowfocus --sync "$window" 2>/dev/null || fail "cannot focus the program's window"
xdotool key F12 2>/dev/null
deadline=$(($(date +%s) + 30))
while [ ! -e "$exe_dir/intro-000.png" ] && [ "$(date +%s)" -lt "$deadline" ]; do sleep 0.5; done
[ -e "$exe_dir/intro-000.png" ] || fail "F12 did nothing once the focus was back in the program's window"
echo "F12 once the focus was back: $(basename "$exe_dir"/intro-000.png)"
rm -f $pictures
pressed=$(date +%s.%N)
xdotool key Escape 2>/dev/null
deadline=$(($(date +%s) + EXIT_TIMEOUT))
while kill -0 "$pid" 2>/dev/null; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "still running ${EXIT_TIMEOUT} s after Escape"
    sleep 0.05
done
wait "$pid"
code=$?
seconds=$(awk -v a="$pressed" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
echo "exit code $code $seconds s after Escape in the window"
[ "$code" -eq 0 ] || fail "exit code $code after Escape"
echo "PASS"
