#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Code checks: every C++ file follows .clang-format, and clang-tidy (.clang-tidy) finds
# nothing in the files of the Linux build. Exits non-zero on the first kind that fails.
#
# Usage: tools/check-code.sh   (uses build/tidy for the compile database)
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in clang-format clang-tidy; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done

# The C++ files of the sources: git's, or in an unpacked source tarball those its
# RELEASE_SOURCES names.
if command -v git >/dev/null && [[ "$(git rev-parse --show-toplevel 2>/dev/null)" == "$(pwd -P)" ]]; then
  mapfile -t sources < <(git ls-files '*.h' '*.cc')
else
  mapfile -t sources < <(grep -E '^(644|755) ' RELEASE_SOURCES | cut -d' ' -f3- | grep -E '\.(h|cc)$')
fi
((${#sources[@]} > 0)) || { echo "no C++ files to check" >&2; exit 1; }
echo "clang-format: ${#sources[@]} files"
clang-format --dry-run --Werror "${sources[@]}"

# The compile database of the Linux build; the generated test tables come from configuring.
mkdir -p build
cmake -S . -B build/tidy -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_BUILD_TYPE=Release \
  -DNIMPPARI_PLATFORM=posix >build/tidy.log || { cat build/tidy.log >&2; exit 1; }
mapfile -t units < <(grep -o '"file": *"[^"]*"' build/tidy/compile_commands.json | cut -d'"' -f4 |
  sort -u)
echo "clang-tidy: ${#units[@]} files of the Linux build"
printf '%s\0' "${units[@]}" |
  xargs -0 -n1 -P "$(nproc)" clang-tidy -p build/tidy --quiet >build/tidy/report.txt 2>&1 ||
  { grep -E -A4 'error:|warning:' build/tidy/report.txt >&2; echo "clang-tidy found faults" >&2; exit 1; }
echo "code checks passed"
