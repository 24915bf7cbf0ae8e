#!/usr/bin/env bash
# Formats every C++ source of the project with its .clang-format (clang-format from Debian), and
# checks the names of the sources that follow .clang-tidy's naming rules (clang-tidy from Debian).
#   scripts/format.sh                    rewrite the files in place
#   scripts/format.sh --check            change nothing; list the files that are not formatted, fail if any
#   scripts/format.sh --check-names DIR [WINDOWS_DIR]
#                                        change nothing; run clang-tidy's naming check over NAMED_SOURCES
#                                        with DIR's compile_commands.json, and over WINDOWS_SOURCES with
#                                        the Windows cross build's (WINDOWS_DIR, by default DIR/win where
#                                        the target intro_win built it); fail on any misnamed identifier
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CALLER="$PWD"  # build folders named on the command line are relative to it
cd "$ROOT"

# The sources whose names are checked: all C++ the native build compiles, and the Windows layer,
# which only the cross build compiles. Every .cpp under these paths is run through clang-tidy, and
# the headers they include are checked when they lie under one of them too.
NAMED_SOURCES=(tools tests host/frame host/platform/x11 host/platform/posix host/platform/*.h host/*.cpp host/*.h)
WINDOWS_SOURCES=(host/platform/win32)

# check_names DATABASE_DIR PATH... [-- CLANG_TIDY_ARGUMENT...]: the naming check over the .cpp files
# under the paths, compiled as DATABASE_DIR's compile_commands.json says.
check_names() {
    local database="$1" paths=() extra=() header_filter sources missing=() out
    shift
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do paths+=("$1") && shift; done
    [ $# -gt 0 ] && shift && extra=("$@")
    header_filter="^$ROOT/($(IFS='|'; echo "${paths[*]}" | sed 's/\./\\./g'))"
    mapfile -t sources < <(find "${paths[@]}" -name '*.cpp' | sort)
    # Sources that the build does not compile cannot be checked: say so rather than skip them.
    for f in "${sources[@]}"; do
        grep -q "\"file\": \"$ROOT/$f\"" "$database/compile_commands.json" || missing+=("$f")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        printf 'not in %s/compile_commands.json, names not checked: %s\n' "$database" "${missing[@]}" >&2
        return 1
    fi
    if ! out="$("$tidy" -p "$database" --quiet --checks='-*,readability-identifier-naming' \
        --warnings-as-errors='*' --header-filter="$header_filter" "${extra[@]}" "${sources[@]}" 2>&1)"; then
        printf '%s\n' "$out" | grep -E 'error:|^ +\^|^ +[A-Za-z_]' >&2 || printf '%s\n' "$out" >&2
        echo "misnamed identifiers (see .clang-tidy)" >&2
        return 1
    fi
    echo "${#sources[@]} sources named as .clang-tidy says ($database)"
}

# The clang-tidy arguments that read the cross build's sources as its compiler does: clang for the
# same target, with the C++ library headers of the mingw-w64 compiler that the database names.
windows_tidy_arguments() {
    local database="$1" compiler
    compiler="$(sed -n 's/^ *"command": "\([^ ]*\) .*/\1/p' "$database/compile_commands.json" | head -n 1)"
    [ -x "$compiler" ] || { echo "format.sh: no compiler named in $database/compile_commands.json" >&2; return 1; }
    echo "--extra-arg=--target=$("$compiler" -dumpmachine)"
    "$compiler" -E -x c++ -v - </dev/null 2>&1 | sed -n '/search starts here:/,/End of search list/p' |
        sed -n 's|^ \(.*/c++.*\)$|--extra-arg=-isystem\1|p'
}

if [ "${1:-}" = "--check-names" ]; then
    build="${2:?usage: format.sh --check-names BUILD_DIR [WINDOWS_BUILD_DIR]}"
    windows="${3:-}"
    [[ "$build" = /* ]] || build="$CALLER/$build"
    [ -z "$windows" ] || [[ "$windows" = /* ]] || windows="$CALLER/$windows"
    tidy="$(command -v clang-tidy-14 || command -v clang-tidy || true)"
    [ -n "$tidy" ] || { echo "format.sh: clang-tidy is not installed" >&2; exit 2; }
    [ -z "$windows" ] && [ -f "$build/win/compile_commands.json" ] && windows="$build/win"
    for database in "$build" $windows; do
        [ -f "$database/compile_commands.json" ] || {
            echo "format.sh: no $database/compile_commands.json (configure with cmake first)" >&2
            exit 2
        }
    done
    status=0
    check_names "$build" "${NAMED_SOURCES[@]}" || status=1
    if [ -z "$windows" ]; then
        echo "${WINDOWS_SOURCES[*]}: names not checked: no Windows cross build (the target intro_win, mingw-w64)"
    else
        windows_arguments=()
        mapfile -t windows_arguments < <(windows_tidy_arguments "$windows")
        [ ${#windows_arguments[@]} -gt 1 ] || { echo "format.sh: cannot read the cross compiler's headers" >&2; exit 2; }
        check_names "$windows" "${WINDOWS_SOURCES[@]}" -- "${windows_arguments[@]}" || status=1
    fi
    exit $status
fi

command -v clang-format >/dev/null || { echo "format.sh: clang-format is not installed" >&2; exit 2; }
mapfile -t files < <(find host tools tests -name build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort)
if [ "${1:-}" = "--check" ]; then
    bad=()
    for f in "${files[@]}"; do
        clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
    done
    if [ ${#bad[@]} -gt 0 ]; then
        printf 'not formatted (run scripts/format.sh): %s\n' "${bad[@]}" >&2
        exit 1
    fi
    echo "${#files[@]} files formatted"
else
    clang-format -i "${files[@]}"
fi
