#!/usr/bin/env bash
# Checks that every C++ source follows .clang-format; lists the files that do
# not and fails. Run `git ls-files '*.cpp' '*.h' | xargs clang-format -i` to mend.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files "*.cpp" "*.h")
bad=()
for f in "${sources[@]}"; do
  [ -f "$f" ] || continue
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "check_format: not formatted as .clang-format asks:" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check_format: ${#sources[@]} sources formatted"
