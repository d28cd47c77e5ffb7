#!/bin/sh
# Shows that cmake/wine-run runs a program once more only when Wine itself
# died of SIGSEGV as it ended, and never after a failure of the program's
# own.  A stand-in wine on PATH does what each case's plan says, a step a
# run: "segv" writes the program's output and dies of SIGSEGV, "exit N"
# writes it and exits N.
#   wine_run_test.sh WINE_RUN
set -u
wine_run=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/prefix"
touch "$work/prefix/.nodetrawl-ready"
for tool in wineboot wineserver; do
    printf '#!/bin/sh\nexit 0\n' >"$work/bin/$tool"
done
cat >"$work/bin/wine" <<'WINE'
#!/bin/sh
[ "$1" = cmd ] && exit 0
runs=$(($(cat "$WORK/runs") + 1))
echo "$runs" >"$WORK/runs"
echo "output of run $runs"
echo "errors of run $runs" >&2
step=$(sed -n "${runs}p" "$WORK/plan")
case $step in
segv) kill -SEGV $$ ;;
*) exit "${step#exit }" ;;
esac
WINE
chmod +x "$work/bin/"*

failures=0
# what, the plan, the status wine-run gives, the runs, its standard error
check() {
    what=$1 plan=$2 status=$3 runs=$4 err=$5
    printf '%b' "$plan" >"$work/plan"
    echo 0 >"$work/runs"
    # As CTest runs it: no shell's word of a signal on its standard error.
    WORK=$work PATH="$work/bin:$PATH" sh -c 'exec "$@" 2>&3 3>&-' sh "$wine_run" "$work/prefix" \
        program.exe argument >"$work/out" 3>"$work/err" 2>/dev/null
    got=$?
    if [ "$got" != "$status" ] || [ "$(cat "$work/runs")" != "$runs" ] ||
        [ "$(cat "$work/err")" != "$(printf '%b' "$err")" ]; then
        echo "FAILED: $what: status $got, $(cat "$work/runs") runs, standard error:"
        cat "$work/err"
        failures=$((failures + 1))
    fi
}

retried='errors of run 1\nwine-run: Wine died of SIGSEGV as program.exe ended; running it once more\nerrors of run 2'
check "Wine's SIGSEGV, then a run that passes" 'segv\nexit 0\n' 0 2 "$retried"
check "Wine's SIGSEGV twice" 'segv\nsegv\n' 139 2 "$retried"
check "Wine's SIGSEGV, then a failure" 'segv\nexit 1\n' 1 2 "$retried"
check "a run that passes" 'exit 0\n' 0 1 'errors of run 1'
check "a test that fails" 'exit 1\n' 1 1 'errors of run 1'
check "the program's own crash" 'exit 5\n' 5 1 'errors of run 1'
check "a usage error" 'exit 2\n' 2 1 'errors of run 1'
[ "$failures" -eq 0 ] && echo "all cases hold"
[ "$failures" -eq 0 ]
