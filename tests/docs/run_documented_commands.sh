#!/bin/sh
# SPDX-License-Identifier: MIT
# run_documented_commands.sh SOURCE_DIR BUILD_DIR DOCUMENT...
# Runs the command lines of the documents as a reader would type them, from
# the top of the source tree (a scratch copy whose build/ is BUILD_DIR), in
# a network namespace of its own, so that their printers on 127.0.0.1 meet
# no other program.
#
# Every indented command block of a document is marked on the line before it:
#   <!-- commands: run -->                 run as one shell script (set -eu)
#   <!-- commands: run; F = example N -->  the same, with file F holding the
#                                          C block marked <!-- example: N -->
#   <!-- commands: run with a printer -->  the same, while a simulated printer
#                                          listens on 127.0.0.1
#   <!-- commands: servers -->             each line starts a program that
#                                          runs until stopped: started, its
#                                          "ready" line awaited, stopped
#   <!-- commands: not run: REASON -->     shown only; the reason says why
# An unmarked block fails the check. Inline commands (`build/cli/korvane
# ...`, `man -l ...`) are run too, against a simulator on 127.0.0.1.
set -eu
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
shift 2

if [ "${KORVANE_DOCS_NETNS:-}" != 1 ]; then
    [ "$(id -u)" -eq 0 ] || { echo "skipped: needs root for a network namespace of its own"; exit 77; }
    [ -z "${KORVANE_NO_TEST_NETWORK:-}" ] || { echo "skipped: KORVANE_NO_TEST_NETWORK is set"; exit 77; }
    command -v unshare >/dev/null 2>&1 || { echo "skipped: no unshare program"; exit 77; }
    KORVANE_DOCS_NETNS=1 exec unshare --net "$0" "$src" "$build" "$@"
fi
ip link set lo up

scratch=$(mktemp -d)
sim=""
cleanup() {
    if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
tree=$scratch/tree
mkdir -p "$tree"
ln -s "$build" "$tree/build"
for entry in include docs examples python tools; do ln -s "$src/$entry" "$tree/$entry"; done

failures=0
ran=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# run_script NAME FILE: runs FILE in the tree, at most 120 s, in a process
# group of its own, which is stopped afterwards: a script that fails leaves
# no program it started behind.
run_script() {
    (cd "$tree" && MANPAGER=cat PAGER=cat exec setsid timeout 120 sh -eu "$2" </dev/null) >"$scratch/out" 2>&1 &
    group=$!
    status=0
    wait "$group" || status=$?
    kill -TERM -- "-$group" 2>/dev/null || true
    if [ "$status" -eq 0 ]; then
        ran=$((ran + 1))
    else
        fail "$1 (exit status $status):"
        sed 's/^/    | /' "$2"
        sed 's/^/    > /' "$scratch/out"
    fi
}

# waits_ready LOG PID: true once LOG has a line that starts with "ready"
# (at most 10 s, and only while PID runs).
waits_ready() {
    i=0
    until grep -qs '^ready' "$1"; do
        i=$((i + 1))
        if [ $i -gt 100 ] || ! kill -0 "$2" 2>/dev/null; then return 1; fi
        sleep 0.1
    done
}

for doc in "$@"; do
    name=$(basename "$doc")
    # Each block as one file, and a list of the blocks: number, line, marker.
    rm -f "$scratch"/block.* "$scratch/blocks"
    awk -v dir="$scratch" '
        function flush() {
            if (n > 0) {
                printf "%d\t%d\t%s\n", blocks, start, mode >> (dir "/blocks")
                n = 0
            }
        }
        /^```/ { flush(); fenced = !fenced; marker = ""; next }
        fenced { next }
        /^ *<!-- commands: / {
            flush()
            marker = $0
            sub(/^ *<!-- commands: /, "", marker)
            sub(/ *-->.*$/, "", marker)
            next
        }
        /^    / && (n > 0 || blank) {
            if (n == 0) {
                blocks++
                start = NR
                mode = marker == "" ? "unmarked" : marker
                # The indentation of the first line is that of the block (a block in a
                # list item is indented further).
                indent = match($0, /[^ ]/) - 1
            }
            print substr($0, indent + 1) > (dir "/block." blocks)
            n++
            blank = 0
            next
        }
        /^[ \t]*$/ { blank = 1; next }
        { flush(); blank = 0; if ($0 !~ /^<!--/) marker = "" }
        END { flush() }
    ' "$doc"
    [ -f "$scratch/blocks" ] || continue
    while IFS="$(printf '\t')" read -r number line mode; do
        where="$name:$line"
        file=$scratch/block.$number
        case $mode in
            unmarked)
                fail "$where: a command block without a <!-- commands: ... --> line before it"
                ;;
            "not run: "*) ;;
            servers)
                while IFS= read -r command; do
                    [ -n "$command" ] || continue
                    (cd "$tree" && exec sh -c "exec $command" </dev/null) >"$scratch/server" 2>&1 &
                    pid=$!
                    if waits_ready "$scratch/server" "$pid"; then
                        ran=$((ran + 1))
                    else
                        fail "$where: '$command' did not get ready:"
                        sed 's/^/    > /' "$scratch/server"
                    fi
                    kill "$pid" 2>/dev/null || true
                    wait "$pid" 2>/dev/null || true
                done <"$file"
                ;;
            "run with a printer")
                "$build/simulator/korvane-sim" --address 127.0.0.1 >"$scratch/printer" 2>&1 &
                printer=$!
                if waits_ready "$scratch/printer" "$printer"; then
                    run_script "$where" "$file"
                else
                    fail "$where: the simulated printer did not start:"
                    sed 's/^/    > /' "$scratch/printer"
                fi
                kill "$printer" 2>/dev/null || true
                wait "$printer" 2>/dev/null || true
                ;;
            run | "run; "*)
                given=${mode#run}
                given=${given#; }
                if [ -n "$given" ]; then
                    # F = example N: the C block after <!-- example: N -->.
                    target=${given%% = example *}
                    example=${given##* = example }
                    awk -v name="$example" '
                        index($0, "<!-- example: " name " -->") { want = 1; next }
                        want && /^```c/ { on = 1; next }
                        on && /^```/ { exit }
                        on { print }' "$doc" >"$tree/$target"
                    [ -s "$tree/$target" ] || fail "$where: no example $example in $name"
                fi
                run_script "$where" "$file"
                ;;
            *) fail "$where: unknown marker '$mode'" ;;
        esac
    done <"$scratch/blocks"
done

# Inline commands, against one simulated printer on 127.0.0.1.
inline=$scratch/inline
for doc in "$@"; do
    grep -o '`[^`]*`' "$doc" | sed -e 's/^`//' -e 's/`$//' |
        grep -E '^(build/cli/korvane|man -l) ' | sed "s|^|$(basename "$doc"): |" >>"$inline" || true
done
if [ -s "$inline" ]; then
    "$build/simulator/korvane-sim" --address 127.0.0.1 >"$scratch/sim" 2>&1 &
    sim=$!
    waits_ready "$scratch/sim" "$sim" || { cat "$scratch/sim"; fail "the simulator for inline commands did not start"; }
    while IFS= read -r entry; do
        printf '%s\n' "${entry#*: }" >"$scratch/one"
        run_script "${entry%%: *}: \`${entry#*: }\`" "$scratch/one"
    done <"$inline"
fi

echo "$ran command blocks and inline commands ran"
[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
