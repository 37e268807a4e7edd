# SPDX-License-Identifier: MIT
# Sourced by check_install.sh and check_package.sh, with $src (the source
# tree), $simulator and $tmp set: guide_program FILE writes the guide's C#
# card job into FILE; start_printer SUFFIX starts the simulator on a
# loopback address ending in SUFFIX, sets $address, and stops it on exit
# (the exit trap also removes $tmp).
sim=""
cleanup() {
    if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
    rm -rf "$tmp"
}
trap cleanup EXIT

guide_program() {
    awk '/<!-- example: guide_csharp -->/ { want = 1; next }
         want && /^```csharp/ { on = 1; next }
         on && /^```/ { exit }
         on { print }' "$src/docs/guide.md" >"$1"
}

start_printer() {
    address=127.$(( $$ % 200 + 20 )).$(( $$ / 200 % 250 )).$1
    "$simulator" --address "$address" --channels 0 >"$tmp/sim.log" 2>&1 &
    sim=$!
    timeout 10 sh -c "until grep -qs ^ready '$tmp/sim.log'; do sleep 0.1; done" || { cat "$tmp/sim.log"; exit 1; }
}
