#!/usr/bin/env bash
# Formats every C++ source of the project with its .clang-format (clang-format from Debian), and
# checks the names of the sources that follow .clang-tidy's naming rules (clang-tidy from Debian).
#   scripts/format.sh                    rewrite the files in place
#   scripts/format.sh --check            change nothing; list the files that are not formatted, fail if any
#   scripts/format.sh --check-names DIR  change nothing; run clang-tidy's naming check over NAMED_SOURCES
#                                        with DIR's compile_commands.json, fail on any misnamed identifier
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

# The sources whose names are checked: all C++ the native build compiles (the Windows layer follows
# the same names, but only the cross build compiles it). Every .cpp under these paths is run through
# clang-tidy, and the headers they include are checked when they lie under one of them too.
NAMED_SOURCES=(tools tests host/frame host/platform/x11 host/*.cpp host/*.h)

if [ "${1:-}" = "--check-names" ]; then
    build="${2:?usage: format.sh --check-names BUILD_DIR}"
    tidy="$(command -v clang-tidy-14 || command -v clang-tidy || true)"
    [ -n "$tidy" ] || { echo "format.sh: clang-tidy is not installed" >&2; exit 2; }
    [ -f "$build/compile_commands.json" ] || {
        echo "format.sh: no $build/compile_commands.json (configure with cmake first)" >&2
        exit 2
    }
    header_filter="^$ROOT/($(IFS='|'; echo "${NAMED_SOURCES[*]}" | sed 's/\./\\./g'))"
    mapfile -t sources < <(find "${NAMED_SOURCES[@]}" -name '*.cpp' | sort)
    # Sources that the build does not compile (none today) cannot be checked: say so rather than skip them.
    missing=()
    for f in "${sources[@]}"; do
        grep -q "\"file\": \"$ROOT/$f\"" "$build/compile_commands.json" || missing+=("$f")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        printf 'not in the compilation database, names not checked: %s\n' "${missing[@]}" >&2
        exit 1
    fi
    if ! out="$("$tidy" -p "$build" --quiet --checks='-*,readability-identifier-naming' \
        --warnings-as-errors='*' --header-filter="$header_filter" "${sources[@]}" 2>&1)"; then
        printf '%s\n' "$out" | grep -E 'error:|^ +\^|^ +[A-Za-z_]' >&2 || printf '%s\n' "$out" >&2
        echo "misnamed identifiers (see .clang-tidy)" >&2
        exit 1
    fi
    echo "${#sources[@]} sources named as .clang-tidy says"
    exit 0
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
