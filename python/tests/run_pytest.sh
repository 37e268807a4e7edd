#!/bin/sh
# SPDX-License-Identifier: MIT
# run_pytest.sh PYTHON TEST_FILE: runs one file of the package's tests with
# the distribution's pytest. pytest's exit status 5 (no test collected)
# counts as a failure: a test file whose tests vanished is a fault.
python=$1
shift
cd "$(dirname "$0")/.." || exit 2
"$python" -m pytest -q -rs -p no:cacheprovider "$@"
status=$?
if [ "$status" -eq 5 ]; then
    echo "pytest collected no tests from $*" >&2
    exit 1
fi
exit "$status"
