#!/usr/bin/env bash
# Builds the libraries the Windows program links statically (libcurl with
# Schannel, expat) and, for its unit tests, GoogleTest and cpp-httplib's
# header (the loopback patch server), from Debian's own source packages,
# with mingw-w64. Run by scripts/build-windows.sh:
#
#   bash scripts/lib/windows-deps.sh dir         prints the cache folder
#   bash scripts/lib/windows-deps.sh ensure JOBS builds it unless it is
#                                                there; prints it
#   bash scripts/lib/windows-deps.sh check-imports EXE [ALSO...]
#                                   fails unless EXE imports Windows' DLLs only
#                                   (and the modules named ALSO: the window
#                                   DLL imports kelvo-patch.exe)
#
# The sources come from `apt-get source` through a private sources list:
# its deb-src lines are made at run time from the machine's own apt
# configuration, and apt's lists and downloads stay in a scratch folder, so
# nothing under /etc changes.
#
# The result is kept in a cache folder named after what it was built from
# (the Debian source versions of the Linux build's libraries, the compiler,
# and this recipe's number), so a second run on the machine, or a run after
# the build folder was removed, reuses it without the network.

set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Raise when the build flags below change: the cache's name changes with it.
windows_deps_recipe=2
windows_triplet=x86_64-w64-mingw32

# Prints the source package's version that the Linux build's library comes
# from (dpkg-query of the installed development package), e.g. 7.88.1-10+deb12u15.
windows_deps_installed_source_version() {
    dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null
}

# Prints the cache folder for the current versions.
windows_deps_cache_dir() {
    local curl_version expat_version gtest_version httplib_version gcc_version
    curl_version=$(windows_deps_installed_source_version libcurl4-openssl-dev)
    expat_version=$(windows_deps_installed_source_version libexpat1-dev)
    gtest_version=$(windows_deps_installed_source_version googletest)
    httplib_version=$(windows_deps_installed_source_version libcpp-httplib-dev)
    gcc_version=$("$windows_triplet-gcc-posix" -dumpfullversion 2>/dev/null || echo unknown)
    if [[ -z "$curl_version" || -z "$expat_version" || -z "$gtest_version" || -z "$httplib_version" ]]; then
        echo "windows-deps: libcurl4-openssl-dev, libexpat1-dev, googletest and libcpp-httplib-dev must be installed" >&2
        return 1
    fi
    local base=${KELVO_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvo-patch/windows-deps}
    printf '%s/curl-%s_expat-%s_googletest-%s_httplib-%s_mingw-gcc-%s_r%s\n' "$base" \
        "$curl_version" "$expat_version" "$gtest_version" "$httplib_version" "$gcc_version" "$windows_deps_recipe"
}

# Writes deb-src lines for every "deb" source of the machine's own apt
# configuration (deb822 files in sources.list.d, and the one-line
# sources.list) to the file given.
windows_deps_write_source_list() {
    local out=$1 file
    : >"$out"
    for file in /etc/apt/sources.list.d/*.sources; do
        [[ -f "$file" ]] || continue
        # deb822: stanzas separated by blank lines; comments are dropped.
        awk '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && enabled != "no" && uris != "" && suites != "") {
                    n = split(uris, u, " "); m = split(suites, s, " ")
                    for (i = 1; i <= n; i++) for (j = 1; j <= m; j++)
                        printf "deb-src%s %s %s %s\n", (signed != "" ? " [signed-by=" signed "]" : ""), u[i], s[j], components
                }
                types = uris = suites = components = signed = enabled = ""
            }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            {
                key = $1; sub(/:$/, "", key); $1 = ""; sub(/^ +/, "")
                if (key == "Types") types = $0
                else if (key == "URIs") uris = $0
                else if (key == "Suites") suites = $0
                else if (key == "Components") components = $0
                else if (key == "Signed-By") signed = $0
                else if (key == "Enabled") enabled = tolower($0)
            }
            END { flush() }
        ' "$file" >>"$out"
    done
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f "$file" ]] || continue
        sed -n -E 's/^[[:space:]]*deb([[:space:]]+)/deb-src\1/p' "$file" >>"$out"
    done
    if [[ ! -s "$out" ]]; then
        echo "windows-deps: no deb sources in /etc/apt to take the source packages from" >&2
        return 1
    fi
}

# Fetches and unpacks a Debian source package into the current folder:
# the version given when the mirror still has it, else the newest of the
# same upstream version (the same release with later fixes).
#   windows_deps_fetch SCRATCH PACKAGE VERSION
windows_deps_fetch() {
    local scratch=$1 package=$2 version=$3
    local apt_opts=(
        -o "Dir::Etc::SourceList=$scratch/apt/sources.list"
        -o "Dir::Etc::SourceParts=$scratch/apt/sources.list.d"
        -o "Dir::State::Lists=$scratch/apt/lists"
        -o "Dir::Cache=$scratch/apt/cache"
        -o "APT::Sandbox::User=$(id -un)"
    )
    if [[ ! -d "$scratch/apt/lists" ]]; then
        mkdir -p "$scratch/apt/sources.list.d" "$scratch/apt/lists/partial" "$scratch/apt/cache/archives/partial"
        windows_deps_write_source_list "$scratch/apt/sources.list"
        apt-get "${apt_opts[@]}" update -qq
    fi
    # The exact version first, then the same upstream release with later
    # fixes, newest first: a mirror may list a version it no longer holds.
    local upstream=${version%-*} candidate candidates
    candidates=$(apt-cache "${apt_opts[@]}" showsrc "$package" 2>/dev/null |
        sed -n 's/^Version: //p' | sort -u | sort -rV |
        awk -v want="$version" -v up="$upstream" '
            $0 == want { exact = 1; next }
            index($0, up "-") == 1 { others[++n] = $0 }
            END { if (exact) print want; for (i = 1; i <= n; i++) print others[i] }')
    local chosen=
    for candidate in $candidates; do
        if apt-get "${apt_opts[@]}" source -qq --only-source "$package=$candidate" >/dev/null 2>"$scratch/apt-source.log"; then
            chosen=$candidate
            break
        fi
        echo "windows-deps: $package $candidate could not be fetched; trying an older fix" >&2
    done
    if [[ -z "$chosen" ]]; then
        echo "windows-deps: the sources list has no fetchable $package $upstream" >&2
        cat "$scratch/apt-source.log" >&2 2>/dev/null || true
        return 1
    fi
    [[ "$chosen" == "$version" ]] ||
        echo "windows-deps: $package $version (the Linux build's) is not on the mirror; built $chosen" >&2
    echo "$package $chosen" >>"$scratch/fetched-versions"
}

# Builds expat (its CMake build, in the source's expat folder) as a
# static library into PREFIX.
#   windows_deps_build_expat SOURCE_DIR BUILD_DIR PREFIX JOBS
windows_deps_build_expat() {
    local src=$1 build=$2 prefix=$3 jobs=$4
    # Debian's security patches test `#if XML_DTD == 1`, as the autotools
    # configuration defines it; the CMake one defines it empty, so the
    # generated header is given the value (the program itself needs no DTDs,
    # but the library is built as Debian's is).
    cmake -S "$src" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
        -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=ON \
        -DEXPAT_DTD=ON -DEXPAT_NS=ON >/dev/null
    sed -i -E 's/^#define XML_DTD[[:space:]]*$/#define XML_DTD 1/' "$build/expat_config.h"
    grep -q '^#define XML_DTD 1$' "$build/expat_config.h"
    cmake --build "$build" -j "$jobs"
    cmake --install "$build" >/dev/null
}

# Builds libcurl as a static library with Schannel into PREFIX, with the
# protocols of Debian's own build that Windows can have without further
# libraries: the error texts and the URL handling are the same code.
#   windows_deps_build_curl SOURCE_DIR BUILD_DIR PREFIX JOBS
windows_deps_build_curl() {
    local src=$1 build=$2 prefix=$3 jobs=$4
    cmake -S "$src" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
        -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON \
        -DCURL_ZLIB=ON -DZLIB_LIBRARY="/usr/$windows_triplet/lib/libz.a" \
        -DZLIB_INCLUDE_DIR="/usr/$windows_triplet/include" \
        -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
        -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
        -DENABLE_THREADED_RESOLVER=ON -DENABLE_UNIX_SOCKETS=ON -DCURL_DISABLE_LDAP=OFF \
        -DCURL_LTO=OFF >/dev/null
    cmake --build "$build" -j "$jobs"
    cmake --install "$build" >/dev/null
}

# Builds GoogleTest (gtest and gmock, static) from the googletest package's
# source in /usr/src/googletest into PREFIX.
#   windows_deps_build_googletest BUILD_DIR PREFIX JOBS
windows_deps_build_googletest() {
    local build=$1 prefix=$2 jobs=$3
    cmake -S /usr/src/googletest -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
        -Dgtest_disable_pthreads=OFF >/dev/null
    cmake --build "$build" -j "$jobs"
    cmake --install "$build" >/dev/null
}

# The DLLs a statically linked program may import: Windows' own. A
# mingw runtime DLL (libstdc++-6, libwinpthread-1, libgcc_s_seh-1) or zlib1
# in the list means a library was linked dynamically, and the .exe would not
# start on a machine without them (wine ships a zlib1.dll of its own, so
# only the import list shows it).
windows_system_dlls='advapi32 bcrypt comctl32 crypt32 gdi32 iphlpapi kernel32 msvcrt normaliz ole32 secur32 shell32 shlwapi user32 userenv wldap32 winmm ws2_32 api-ms-win-core-synch-l1-2-0'

# Checks that EXE imports Windows' own DLLs only, besides the modules named
# after it (file names, any case); prints its import list.
#   windows_check_imports EXE [ALSO...]
windows_check_imports() {
    local exe=$1 dll name bad=0 also=""
    shift
    for name in "$@"; do also+=" ${name,,}"; done
    while read -r dll; do
        echo "  imports $dll"
        name=${dll,,}
        [[ " $also " == *" $name "* ]] && continue
        name=${name%.dll}
        if [[ " $windows_system_dlls " != *" $name "* ]]; then
            echo "windows-deps: $exe imports $dll, which is not part of Windows" >&2
            bad=1
        fi
    done < <("$windows_triplet-objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
    return "$bad"
}

# Prints the wine64 loader, or nothing when wine is not installed.
windows_wine() {
    local wine
    for wine in /usr/lib/wine/wine64 "$(command -v wine64 2>/dev/null || true)"; do
        [[ -n "$wine" && -x "$wine" ]] && { echo "$wine"; return 0; }
    done
    return 0
}

# Links a small program against the freshly built libraries as the .exe
# links them, checks its import list, and runs it under wine when wine is
# there: a cache that passes links and starts.
#   windows_deps_probe PREFIX BUILD_DIR
windows_deps_probe() {
    local prefix=$1 build=$2 wine
    cmake -S "$root/cmake/windows-probe" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64-x86_64.cmake" \
        -DKELVO_WINDOWS_DEPS="$prefix" >/dev/null
    cmake --build "$build"
    windows_check_imports "$build/probe.exe"
    wine=$(windows_wine)
    if [[ -n "$wine" ]]; then
        mkdir -p "$build/wine-prefix"
        # The server started apart, without this script's output (which a
        # caller may be reading to its end), and stopped after the probe.
        local wineserver=${wine%/*}/wineserver
        export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
        if [[ -x "$wineserver" ]]; then "$wineserver" -p5 </dev/null >/dev/null 2>&1 || true; fi
        "$wine" "$build/probe.exe" 2>/dev/null
        if [[ -x "$wineserver" ]]; then "$wineserver" -k </dev/null >/dev/null 2>&1 || true; fi
    else
        echo "windows-deps: wine is not installed; the probe was linked, not run"
    fi
}

# Makes sure the cache holds the built libraries; prints its folder.
#   windows_deps_ensure JOBS
windows_deps_ensure() {
    local jobs=$1 cache
    cache=$(windows_deps_cache_dir)
    if [[ -f "$cache/complete" ]]; then
        echo "windows-deps: reusing $cache" >&2
        echo "$cache"
        return 0
    fi
    mkdir -p "$(dirname "$cache")"
    scratch=$(mktemp -d "$(dirname "$cache")/.build.XXXXXX")
    # The scratch folder goes whatever happens; the cache only appears whole.
    trap 'rm -rf "$scratch"' EXIT
    local started=$SECONDS
    echo "windows-deps: building into $cache (once per version)" >&2
    cd "$scratch"
    windows_deps_fetch "$scratch" curl "$(windows_deps_installed_source_version libcurl4-openssl-dev)" >&2
    windows_deps_fetch "$scratch" expat "$(windows_deps_installed_source_version libexpat1-dev)" >&2
    local prefix=$scratch/prefix src
    for src in "$scratch"/expat-*/expat; do :; done
    windows_deps_build_expat "$src" "$scratch/build-expat" "$prefix" "$jobs" >&2
    for src in "$scratch"/curl-*/; do :; done
    windows_deps_build_curl "$src" "$scratch/build-curl" "$prefix" "$jobs" >&2
    windows_deps_build_googletest "$scratch/build-googletest" "$prefix" "$jobs" >&2
    # Debian's package is a shared library with a header of declarations;
    # the source's own header is the whole library, which the Windows tests
    # compile in (without OpenSSL: the Windows build has none).
    windows_deps_fetch "$scratch" cpp-httplib "$(windows_deps_installed_source_version libcpp-httplib-dev)" >&2
    for src in "$scratch"/cpp-httplib-*/; do :; done
    install -m 644 "$src/httplib.h" "$prefix/include/httplib.h"
    # What the .exe needs must be there, whatever the builds said.
    local needed
    for needed in lib/libcurl.a lib/libexpat.a lib/libgtest.a include/curl/curl.h include/expat.h include/httplib.h; do
        [[ -f "$prefix/$needed" ]] || { echo "windows-deps: the build made no $needed" >&2; return 1; }
    done
    windows_deps_probe "$prefix" "$scratch/build-probe" >&2
    cp "$scratch/fetched-versions" "$prefix/source-versions"
    rm -rf "$cache"
    mv "$prefix" "$cache"
    echo "built in $((SECONDS - started)) s with $jobs jobs" >"$cache/complete"
    echo "windows-deps: built in $((SECONDS - started)) s" >&2
    echo "$cache"
}

case "${1:-}" in
    dir) windows_deps_cache_dir ;;
    check-imports) shift; windows_check_imports "$@" ;;
    ensure) windows_deps_ensure "${2:-$(nproc)}" ;;
    *) echo "usage: $0 dir | ensure [JOBS] | check-imports EXE [ALSO...]" >&2; exit 2 ;;
esac
