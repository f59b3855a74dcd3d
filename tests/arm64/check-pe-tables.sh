#!/bin/sh
# Reads a program or library built for ARM64 Windows from its own tables with
# llvm-readobj: its machine must be ARM64 (0xAA64), it may import only from
# the system's own libraries (so the C and C++ runtimes are linked in), and it
# must export exactly the names given (none for a program).
#   check-pe-tables.sh FILE [EXPORT...]
set -eu
file=$1
shift
readobj=$(command -v llvm-readobj-14 || command -v llvm-readobj || true)
[ -n "$readobj" ] || { echo "llvm-readobj-14 is needed to read $file (scripts/setup.sh installs llvm-14)" >&2; exit 1; }
fail() { echo "$file: $*" >&2; exit 1; }

tables=$("$readobj" --file-headers --coff-imports --coff-exports "$file") || fail "not readable as a PE file"
printf '%s\n' "$tables" | grep -q 'Machine: IMAGE_FILE_MACHINE_ARM64 (0xAA64)' ||
  fail "machine is not ARM64: $(printf '%s\n' "$tables" | grep 'Machine:' || echo none)"

# Import { Name: X.dll ... } and Export { ... Name: N } blocks.
imports=$(printf '%s\n' "$tables" | awk '/^Import \{/ { in_import = 1 } in_import && /Name:/ { print $2; in_import = 0 }')
exports=$(printf '%s\n' "$tables" | awk '/^Export \{/ { in_export = 1 } in_export && /Name:/ { print $2; in_export = 0 }' |
  grep -v '^$' | sort)
[ -n "$imports" ] || fail "no imports read: the tables were not understood"
system='^(kernel32|msvcrt|gdi32|gdiplus|user32|advapi32|shell32|ole32|oleaut32|ws2_32|bcrypt|ntdll|psapi)\.dll$'
for dll in $imports; do
  printf '%s\n' "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$system" || fail "imports $dll, which is not a system library"
done
wanted=$(for name in "$@"; do echo "$name"; done | sort)
[ "$exports" = "$wanted" ] || fail "exports [$(echo $exports)], not [$(echo $wanted)]"
echo "$file: ARM64, imports $(echo $imports), exports [$(echo $exports)]"
