# Quiet stages for scripts/demo and scripts/test: one line per stage on the
# terminal, everything the stages print in one log file, and, when a stage
# fails, its own output (for a test stage: the failed tests with theirs).
# Sourced, not run; $top is the top of the clone.

stages_log=""
stages_out=""

# stages_begin NAME: starts the log build/logs/NAME.log afresh.
stages_begin() {
    mkdir -p "$top/build/logs"
    stages_log="$top/build/logs/$1.log"
    : >"$stages_log"
    stages_out=$(mktemp)
    trap 'rm -f "$stages_out"' EXIT
    export OVALGATE_LOG="$stages_log"  # scripts/setup writes apt's output there
}

# Runs COMMAND... with its output in the stage file and the log; returns its
# exit code and prints nothing.
stages_run() {
    printf '\n=== %s\n' "$*" >>"$stages_log"
    "$@" </dev/null 2>&1 | tee "$stages_out" >>"$stages_log"
    return "${PIPESTATUS[0]}"
}

stages_took() { printf '%d s' $((SECONDS - $1)); }

# Shows the failed stage's output: all of it when it is short, else its end.
stages_show() {
    local lines keep=400
    lines=$(wc -l <"$1")
    if [ "$lines" -gt "$keep" ]; then
        echo "--- the last $keep of $lines lines of its output:"
        tail -n "$keep" "$1"
    else
        echo "--- its output:"
        cat "$1"
    fi
    echo "---"
}

# stage LABEL COMMAND...: one line, "LABEL ... ok (N s)" or "FAILED" with the
# command's output; returns the command's exit code.
stage() {
    local label=$1 start=$SECONDS rc=0
    shift
    printf '%s ... ' "$label"
    stages_run "$@" || rc=$?
    if [ "$rc" -eq 0 ]; then
        echo "ok ($(stages_took "$start"))"
    else
        echo "FAILED (exit code $rc, $(stages_took "$start"))"
        stages_show "$stages_out"
    fi
    return "$rc"
}

# test_stage LABEL CTEST-COMMAND...: like stage, with ctest's summary as its
# result; on failure the tests that passed are left out of what is shown, so
# the failed ones stand with their output (--output-on-failure) and ctest's
# list of them.
test_stage() {
    local label=$1 start=$SECONDS rc=0 summary
    shift
    printf '%s ... ' "$label"
    stages_run "$@" || rc=$?
    summary=$(grep -E 'tests passed|No tests were found' "$stages_out" | tail -n 1)
    if [ "$rc" -eq 0 ]; then
        echo "${summary:-ok} ($(stages_took "$start"))"
        return 0
    fi
    echo "FAILED: ${summary:-exit code $rc} ($(stages_took "$start"))"
    grep -Ev '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$' "$stages_out" >"$stages_out.failed"
    stages_show "$stages_out.failed"
    rm -f "$stages_out.failed"
    return "$rc"
}

# shown COMMAND...: runs a command whose own lines are the result (the demo's
# steps, the fuzz targets), on the terminal and in the log alike.
shown() {
    printf '\n=== %s\n' "$*" >>"$stages_log"
    "$@" 2>&1 | tee -a "$stages_log"
    return "${PIPESTATUS[0]}"
}

# build_preset PRESET: configures and builds a CMake preset.
build_preset() {
    cmake --preset "$1" && cmake --build --preset "$1" -j "$(nproc)"
}
