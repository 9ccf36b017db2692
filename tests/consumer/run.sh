#!/bin/sh
# Builds and runs the program of tests/consumer/ as a project outside Vendrake's tree would, each way it
# can depend on Vendrake, with the consumer's own warnings at -Wall -Wextra -Wpedantic -Werror:
#   package       cmake --install of BUILD into a temporary prefix, then find_package(Vendrake 0.1 REQUIRED)
#   pkg-config    the same prefix: c++ -std=c++20 ... $(pkg-config --cflags --libs vendrake)
#   subdirectory  add_subdirectory of the source tree (the library is built again, as a consumer builds it)
#   exports       BUILD is a shared build: its library's SONAME and that it exports the API and the
#                 engine's C entry points only
# Each program creates a table, inserts and queries, and must print the expected lines; each program that
# includes an engine or host header must fail to compile for want of the header.
# Usage: sh tests/consumer/run.sh BUILD WAY...   (BUILD: a built Vendrake build folder; CXX picks the compiler)
set -eu

if [ $# -lt 2 ]; then
    echo "usage: sh tests/consumer/run.sh BUILD package|pkg-config|subdirectory|exports..." >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
shift
cxx=${CXX:-c++}
jobs=${JOBS:-2}
warnings="-Wall -Wextra -Wpedantic -Werror"
engine_headers="Natives.h base/Messages.h host/Host.h src/native/Natives.h"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vendrake-consumer.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
prefix=$scratch/prefix
failures=0

fail() {
    echo "FAIL $way: $*"
    failures=$((failures + 1))
}

# The headers the probes include exist in the tree, so a failed include proves they are kept out.
for header in $engine_headers; do
    if [ ! -f "$source_dir/src/native/$header" ] && [ ! -f "$source_dir/$header" ]; then
        echo "run.sh: no engine header $header in the tree to probe with" >&2
        exit 2
    fi
done

install_once() {
    [ -d "$prefix" ] && return 0
    cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || {
        cat "$scratch/install.log"
        return 1
    }
}

# Runs the consumer program $1 on a fresh folder and compares what it prints.
run_program() {
    folder=$scratch/db-$way
    rm -rf "$folder"
    if ! "$1" "$folder" >"$scratch/out" 2>&1; then
        fail "the program failed:"
        cat "$scratch/out"
        return
    fi
    version=$(sed -n 's/^project(Vendrake VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
    printf '3 three\n2 two\nduplicate refused: yes\nvendrake %s\n' "$version" >"$scratch/expected"
    if ! diff -u "$scratch/expected" "$scratch/out"; then fail "unexpected output"; fi
}

# A compile that must fail because the engine header is not found; $1 is the log of the attempt.
expect_header_missing() {
    header=$2
    if grep -q "$header: No such file or directory\|'$header' file not found" "$1"; then
        return 0
    fi
    fail "a program including $header did not fail for want of the header:"
    tail -n 20 "$1"
}

# Configures and builds tests/consumer with CMake (extra arguments go to the configure step).
cmake_consumer() {
    dir=$scratch/build-$way
    if ! CXX=$cxx cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >"$scratch/configure.log" 2>&1; then
        fail "configure failed:"
        cat "$scratch/configure.log"
        return
    fi
    if ! cmake --build "$dir" -j "$jobs" --target consumer >"$scratch/build.log" 2>&1; then
        fail "build failed:"
        cat "$scratch/build.log"
        return
    fi
    # Vendrake::vendrake brings C++20: the consumer sets no standard of its own.
    if ! grep -q -- '-std=c++20' "$dir/compile_commands.json"; then fail "consumer not compiled with -std=c++20"; fi
    run_program "$dir/consumer"
    probe=0
    for header in $engine_headers; do
        probe=$((probe + 1))
        if cmake --build "$dir" --target "engine_header_probe_$probe" >"$scratch/probe.log" 2>&1; then
            fail "a program including $header compiled"
        else
            expect_header_missing "$scratch/probe.log" "$header"
        fi
    done
}

way_package() {
    install_once || { fail "cmake --install failed"; return; }
    cmake_consumer -DVENDRAKE_CONSUMER_MODE=package -DCMAKE_PREFIX_PATH="$prefix"
}

way_subdirectory() {
    cmake_consumer -DVENDRAKE_CONSUMER_MODE=subdirectory -DVENDRAKE_SOURCE_DIR="$source_dir"
}

way_pkg_config() {
    install_once || { fail "cmake --install failed"; return; }
    pc_path=$(dirname "$(find "$prefix" -name vendrake.pc | head -n 1)")
    flags=$(PKG_CONFIG_PATH=$pc_path pkg-config --cflags --libs vendrake) || { fail "pkg-config failed"; return; }
    libdir=$(PKG_CONFIG_PATH=$pc_path pkg-config --variable=libdir vendrake)
    # shellcheck disable=SC2086 # the flags are words
    if ! $cxx -std=c++20 $warnings "$here/main.cpp" -o "$scratch/consumer-pc" $flags -Wl,-rpath,"$libdir" \
        >"$scratch/build.log" 2>&1; then
        fail "build with $flags failed:"
        cat "$scratch/build.log"
        return
    fi
    run_program "$scratch/consumer-pc"
    for header in $engine_headers; do
        # shellcheck disable=SC2086
        if $cxx -std=c++20 $warnings -DPROBE_HEADER="\"$header\"" -c "$here/probe.cpp" -o "$scratch/probe.o" \
            $(PKG_CONFIG_PATH=$pc_path pkg-config --cflags vendrake) >"$scratch/probe.log" 2>&1; then
            fail "a program including $header compiled"
        else
            expect_header_missing "$scratch/probe.log" "$header"
        fi
    done
}

# The shared library: versioned SONAME, and no symbol of the engine's or the host's C++ code exported.
way_exports() {
    library=$(find "$build" -maxdepth 1 -name 'libvendrake.so.*.*.*' | head -n 1)
    if [ -z "$library" ]; then
        fail "no versioned libvendrake.so in $build (configure it with -DBUILD_SHARED_LIBS=ON)"
        return
    fi
    soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    major_minor=$(sed -n 's/^project(Vendrake VERSION \([0-9]*\.[0-9]*\).*/\1/p' "$source_dir/CMakeLists.txt")
    case $major_minor in
    0.*) expected_soname=libvendrake.so.$major_minor ;;
    *) expected_soname=libvendrake.so.${major_minor%%.*} ;;
    esac
    [ "$soname" = "$expected_soname" ] || fail "SONAME $soname, expected $expected_soname"
    nm -D --defined-only "$library" | awk '{print $3}' >"$scratch/symbols"
    c++filt <"$scratch/symbols" >"$scratch/demangled"
    # C symbols: LibOpen, LibClose and the natives (vXX_name); C++ symbols: the API in namespace vendrake,
    # and the standard library's templates instantiated for it (exported by the standard headers' own
    # visibility). Nothing of vendrake::engine, vendrake::detail or host.
    paste -d '\t' "$scratch/symbols" "$scratch/demangled" | awk -F '\t' '
        $1 !~ /^_Z/ { if ($1 !~ /^(LibOpen|LibClose|v[A-Z][A-Za-z]*_[A-Za-z0-9_]+|_init|_fini)$/) print $2; next }
        { name = $2; sub(/\(.*/, "", name) }
        name ~ /vendrake::(engine|detail)::|(^|[^A-Za-z_])host::/ { print $2 }' >"$scratch/unexpected"
    if [ -s "$scratch/unexpected" ]; then
        fail "symbols exported that belong to the engine or the host:"
        head -n 20 "$scratch/unexpected"
    fi
    grep -q '^vendrake::Connection::open' "$scratch/demangled" || fail "vendrake::Connection::open not exported"
    grep -q '^vRS_getInt_i$' "$scratch/demangled" || fail "the native vRS_getInt_i not exported"
}

for way in "$@"; do
    before=$failures
    case $way in
    package) way_package ;;
    pkg-config) way_pkg_config ;;
    subdirectory) way_subdirectory ;;
    exports) way_exports ;;
    *)
        echo "run.sh: unknown way $way" >&2
        exit 2
        ;;
    esac
    [ "$failures" -eq "$before" ] && echo "ok   $way"
done
[ "$failures" -eq 0 ]
