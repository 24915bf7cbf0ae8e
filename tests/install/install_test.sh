#!/usr/bin/env bash
# The install, run as a user would: cmake --install into a fresh prefix, nothing else copied, and
# the installed programs started from a folder of their own with a clean environment (no BUILD_DIR,
# no source tree named anywhere), their pictures byte for byte the build folder's preview's.
#   install_test.sh layout|preview|farm BUILD_DIR CMAKE
set -euo pipefail

what="$1"
build="$(cd "$2" && pwd)"
cmake="$3"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"
run="$tmp/run"
mkdir -p "$run" "$tmp/home"

fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "the install"; }

# A clean environment: the system's PATH, a home of its own, nothing of the build.
clean() { (cd "$run" && env -i PATH=/usr/bin:/bin HOME="$tmp/home" "$@"); }

# reference N: the picture everything is compared with, the build folder's preview of the same
# rectangle with N samples.
reference() {
    mkdir -p "$tmp/reference"
    (cd "$tmp/reference" && env -u BUILD_DIR "$build/bin/preview" --samples "$1" --rect 700 400 64 48 -o ref.png) \
        >"$tmp/reference.log" 2>&1 || { cat "$tmp/reference.log"; fail "the build's preview"; }
    echo "$tmp/reference/ref.png"
}

case "$what" in
layout)
    # Exactly the programs, helpers and shaders; documents only under share/doc/intro/.
    expected="bin/bench
bin/farm.sh
bin/intro
bin/preview
libexec/intro/farm_ledger
libexec/intro/farm_slurm.sh
libexec/intro/farm_ssh.sh
share/intro/intro.glsl
share/intro/literal.glsl"
    actual="$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | grep -v '^share/doc/intro/' | sort)"
    [ "$actual" = "$expected" ] || fail "the install holds
$actual
instead of
$expected"
    [ -f "$prefix/share/doc/intro/README.md" ] || fail "no share/doc/intro/README.md"
    for f in bin/bench bin/farm.sh bin/intro bin/preview libexec/intro/farm_ledger libexec/intro/farm_ssh.sh; do
        [ -x "$prefix/$f" ] || fail "$f is not executable"
    done
    # The window program's usage runs with no display and no build around it.
    clean "$prefix/bin/intro" --help >"$tmp/intro-help" || fail "intro --help exited with $?"
    grep -q '^usage: intro' "$tmp/intro-help" || fail "intro --help printed: $(cat "$tmp/intro-help")"
    ;;
preview)
    # The installed tools name their installed shaders as their defaults.
    clean "$prefix/bin/preview" --help >"$tmp/preview-help" || fail "preview --help exited with $?"
    grep -qF "(default $prefix/share/intro/intro.glsl)" "$tmp/preview-help" ||
        fail "preview --help names another default shader: $(grep "shader source" "$tmp/preview-help")"
    clean "$prefix/bin/bench" --help >"$tmp/bench-help" || fail "bench --help exited with $?"
    grep -qF "(default $prefix/share/intro/literal.glsl)" "$tmp/bench-help" &&
        grep -qF "(default $prefix/share/intro/intro.glsl)" "$tmp/bench-help" ||
        fail "bench --help names other default shaders: $(grep default "$tmp/bench-help")"
    ref="$(reference 1)"
    clean "$prefix/bin/preview" --samples 1 --rect 700 400 64 48 -o x.png >"$tmp/preview.log" 2>&1 ||
        { cat "$tmp/preview.log"; fail "the installed preview"; }
    cmp "$ref" "$run/x.png" || fail "the installed preview's picture differs from the build's"
    ;;
farm)
    # Two parts need two samples (the farm refuses more parts than samples).
    ref="$(reference 2)"
    clean "$prefix/bin/farm.sh" --parts 2 --samples 2 --rect 700 400 64 48 -o y.png >"$tmp/farm.log" 2>&1 ||
        { cat "$tmp/farm.log"; fail "the installed farm.sh"; }
    cmp "$ref" "$run/y.png" || fail "the installed farm's picture differs from the build's preview's"
    ;;
*)
    fail "unknown test $what"
    ;;
esac
echo "install $what: ok"
