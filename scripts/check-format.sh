#!/usr/bin/env bash
# Fails, naming the files, when a C or C++ file differs from what the tree's
# .clang-format makes of it. `bash scripts/check-format.sh --fix` formats them.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ -d .git ]] || git rev-parse --git-dir >/dev/null 2>&1; then
  mapfile -d '' files < <(git ls-files -z '*.cpp' '*.h' '*.c')
else
  mapfile -d '' files < <(find engine hash package installer platform skin tools uikit tests bench \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 2>/dev/null)
fi

if [[ ${1:-} == --fix ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi

# One run over all files; each unformatted place is reported as
# "file:line:col: error: code should be clang-formatted".
if ! report=$(clang-format --dry-run --Werror "${files[@]}" 2>&1); then
  echo "check-format: not formatted (run: bash scripts/check-format.sh --fix):" >&2
  grep -o '^[^:]*:[0-9]*' <<<"$report" | sort -u -t: -k1,1 | sed 's/^/  /' >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
