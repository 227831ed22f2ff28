#!/usr/bin/env bash
# Checks that every C++ and Objective-C++ file of the checkout is formatted as .clang-format says,
# with the clang-format that Debian ships (scripts/deps.sh --tests installs it). Lists the files
# that differ and exits non-zero when there are any.
#
#   scripts/check-format.sh          check
#   scripts/check-format.sh --fix    format those files in place
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

if ! command -v clang-format >/dev/null 2>&1; then
  echo "check-format: clang-format is missing; scripts/deps.sh --tests installs it" >&2
  exit 1
fi

# The files of the checkout; outside a git checkout, every such file but the build folders'.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.mm')
else
  mapfile -d '' files < <(find . -path './build*' -prune -o \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.mm' \) -type f -print0)
fi

if [[ ${1:-} == --fix ]]; then
  clang-format -i -- "${files[@]}"
  exit 0
fi

# One run over every file; it names each place that differs.
report=$(clang-format --dry-run --Werror -- "${files[@]}" 2>&1) && status=0 || status=$?
mapfile -t unformatted < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' \
  <<<"$report" | sort -u)
if ((status != 0 && ${#unformatted[@]} == 0)); then
  echo "check-format: clang-format failed:" >&2
  echo "$report" >&2
  exit 1
fi
if ((${#unformatted[@]})); then
  echo "Not formatted as .clang-format says ($(clang-format --version)):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "scripts/check-format.sh --fix formats them." >&2
  exit 1
fi
echo "Formatting: ${#files[@]} files as .clang-format says."
