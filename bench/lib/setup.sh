# The first steps of the bench scripts (sourced from the repository's root).
#
#   step TEXT                a heading line in the output
#   bench_packages PKG...    checks the Debian packages the bench needs (not with SKIP_DEPS=1)
#   bench_build TARGET...    a Release build of the targets in $build_dir, with the
#                            benchmarks when kelvo_bench is one; sets kelvo (the program)
#   bench_baseline           with BASELINE=REV (a commit, tag or branch): a Release
#                            build of kelvo-patch at REV, in a work tree of its own
#                            under $build_dir, so that the scripts time it beside
#                            the program of the tree; sets kelvo_baseline and
#                            baseline_name ("kelvo-patch at REV"), both empty
#                            without BASELINE

step() { printf '\n==> %s\n' "$*"; }

bench_packages() {
    if [[ "${SKIP_DEPS:-0}" != 1 ]]; then
        step "Checking the Debian packages"
        bash scripts/install-deps.sh "$@"
    fi
}

bench_build() {
    local benchmarks=OFF
    [[ " $* " == *" kelvo_bench "* ]] && benchmarks=ON
    step "Building ($build_dir, Release, benchmarks $benchmarks)"
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_BENCHMARKS=$benchmarks \
        -DKELVO_BUILD_TESTS=OFF -DKELVO_SANITIZE=OFF >/dev/null
    cmake --build "$build_dir" --target "$@"
    kelvo=$(cd "$build_dir" && pwd)/kelvo-patch
}

bench_baseline() {
    kelvo_baseline=
    baseline_name=
    [[ -n "${BASELINE:-}" ]] || return 0
    local rev tree
    rev=$(git rev-parse --verify "$BASELINE^{commit}")
    tree=$(cd "$build_dir" && pwd)/baseline-$rev
    step "Building the baseline $BASELINE ($rev) in $tree"
    if [[ ! -d "$tree/src" ]]; then
        git worktree add --force --detach "$tree/src" "$rev" >/dev/null
    fi
    cmake -S "$tree/src" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF \
        -DKELVO_SANITIZE=OFF >/dev/null
    cmake --build "$tree/build" --target kelvo-patch
    kelvo_baseline=$tree/build/kelvo-patch
    baseline_name="kelvo-patch at $BASELINE"
}
