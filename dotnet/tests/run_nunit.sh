#!/bin/sh
# SPDX-License-Identifier: MIT
# run_nunit.sh NUNIT_CONSOLE TEST_ASSEMBLY FIXTURE RESULT_XML: runs one
# fixture of the binding's tests. No shadow copy, so that the assembly's
# .config (its library map) is read beside it; a fixture that ran no test
# counts as a failure.
set -u
nunit=$1 assembly=$2 fixture=$3 result=$4
"$nunit" -nologo -noshadow -nothread -run="$fixture" -xml="$result" "$assembly"
status=$?
[ "$status" -eq 0 ] || exit "$status"
if ! grep -q '<test-case ' "$result"; then
    echo "no test of $fixture ran" >&2
    exit 1
fi
