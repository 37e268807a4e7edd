#!/bin/sh
# SPDX-License-Identifier: MIT
# check_dll_exports.sh OBJDUMP DLL MAP DEF
#
# Checks a Windows build of the module against the export lists: the entry
# points of the version script's global section, the module definition's
# names at their ordinals 1..N (check_module_definition.sh), and the DLL's
# own export table, which must hold exactly those names at those ordinals
# and nothing else. Its import table may name system DLLs only: no MinGW
# run-time DLL may be needed to load the module.
set -eu
objdump=$1 dll=$2 map=$3 def=$4
export LC_ALL=C
fail=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

complain() { echo "FAIL: $*"; fail=1; }

# The module definition against the version script, then the DLL against
# the module definition's "ordinal name" pairs.
"$(dirname "$0")/check_module_definition.sh" "$map" "$def" || fail=1
sed -n '/global:/,/local:/s/^ *\([A-Za-z_][A-Za-z0-9_]*\);.*$/\1/p' "$map" | sort > "$tmp/map"
sed -n '/^EXPORTS/,$s/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\)[[:space:]]*@\([0-9][0-9]*\).*$/\2 \1/p' "$def" |
    sort -n > "$tmp/expected"

"$objdump" -p "$dll" > "$tmp/dump"
# The export table: the count of addresses and names, the ordinal base, and
# each name with its index into the address table.
base=$(sed -n 's/^Ordinal Base[[:space:]]*\([0-9]*\)$/\1/p' "$tmp/dump")
addresses=$(sed -n 's/^[[:space:]]*Export Address Table[[:space:]]*\([0-9a-fA-F]*\)$/\1/p' "$tmp/dump" | head -n 1)
[ -n "$base" ] && [ -n "$addresses" ] || complain "$dll has no export table"
sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[[[:space:]]*\([0-9]*\)\][[:space:]]*\(.*\)$/\1 \2/p' \
    "$tmp/dump" | awk -v base="${base:-0}" '{ print $1 + base, $2 }' | sort -n > "$tmp/dll"

n=$(wc -l < "$tmp/map")
[ "$((0x${addresses:-0}))" -eq "$n" ] ||
    complain "$dll has $((0x${addresses:-0})) export addresses, expected $n (something else is exported)"
cmp -s "$tmp/expected" "$tmp/dll" ||
    { complain "the export table of $dll differs from ordinal/name pairs expected:"; diff "$tmp/expected" "$tmp/dll" || true; }
grep -q '@' "$tmp/dll" && complain "decorated names (name@n) are exported"

# Imports: system DLLs only, case as the linker wrote it.
sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*\(.*\)$/\1/p' "$tmp/dump" > "$tmp/imports"
[ -s "$tmp/imports" ] || complain "$dll imports nothing, which no working module does"
while read -r name; do
    case $(echo "$name" | tr 'A-Z' 'a-z') in
        kernel32.dll | ws2_32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*.dll) ;;
        *) complain "$dll imports $name, which is not a system DLL" ;;
    esac
done < "$tmp/imports"

if [ "$fail" -ne 0 ]; then
    echo "export table of $dll:"; cat "$tmp/dll"
    exit 1
fi
echo "$dll: $n exports at ordinals 1..$n, nothing else; imports: $(tr '\n' ' ' < "$tmp/imports")"
