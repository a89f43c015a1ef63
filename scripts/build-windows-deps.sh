#!/usr/bin/env bash
# Builds the third-party libraries of the Windows build from Debian's own
# source packages, statically, with MinGW-w64, into a prefix that the
# toolchain file cmake/mingw-w64-x86_64.cmake searches:
#
#   bash scripts/build-windows-deps.sh [--check] [prefix]
#
# prefix defaults to $ORVANE_WINDOWS_DEPS, else build/windows-deps. A library
# is built again only when its Debian version or its recipe (the toolchain
# file, the shared build helpers and its own build function) changed, so a
# second run takes seconds. Build logs stay in
# <prefix>/logs; a failing step shows the end of its log. --check then builds
# a small program on all the libraries with the toolchain file and runs its
# tests under Wine against a loopback HTTP server.
# docs/windows-dependencies.md lists the versions and options.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
check=false
if [[ ${1:-} == --check ]]; then
    check=true
    shift
fi
prefix=$(realpath -m "${1:-${ORVANE_WINDOWS_DEPS:-$root/build/windows-deps}}")
toolchain=$root/cmake/mingw-w64-x86_64.cmake
triplet=x86_64-w64-mingw32
jobs=$(nproc)

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
apt_quiet=(-qq -o APT::Sandbox::User=root)
[[ $(id -u) -eq 0 ]] || apt_quiet=(-qq)

mkdir -p "$prefix"/{logs,stamps,src}

fail()
{
    echo "build-windows-deps: $*" >&2
    exit 1
}

run_logged()  # run_logged <log> <command...>: quiet, shows the log's end on failure
{
    local log=$1; shift
    if ! "$@" >>"$log" 2>&1; then
        echo "build-windows-deps: failed: $*" >&2
        echo "---- last lines of $log" >&2
        tail -n 40 "$log" >&2
        exit 1
    fi
}

# apt-get source needs deb-src entries. Debian's images list only binary
# archives; add the source archives of the same URIs and suites beside them.
ensure_deb_src()
{
    if grep -rqsE '^[[:space:]]*(Types:.*deb-src|deb-src[[:space:]])' \
        /etc/apt/sources.list /etc/apt/sources.list.d/; then
        return 0
    fi
    local entries=""
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
        entries=$(awk 'BEGIN { RS = ""; ORS = "\n\n" }
            /(^|\n)Types:[^\n]*deb/ && !/(^|\n)Enabled:[[:space:]]*no/ {
                sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' \
            /etc/apt/sources.list.d/debian.sources)
    fi
    if [[ -n $entries ]]; then
        printf '%s' "$entries" | "${sudo[@]}" tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
    elif [[ -f /etc/apt/sources.list ]] && grep -qE '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list; then
        sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list |
            "${sudo[@]}" tee /etc/apt/sources.list.d/debian-src.list >/dev/null
    else
        fail "no Debian archive found in /etc/apt to add source entries for"
    fi
    echo "build-windows-deps: added Debian source archives; updating the package lists" >&2
    run_logged "$prefix/logs/apt.log" "${sudo[@]}" apt-get update -qq
}

source_versions()  # source_versions <package>: versions apt-get source knows, newest first
{
    local v sorted=() i
    while read -r v; do
        for ((i = 0; i < ${#sorted[@]}; i++)); do
            dpkg --compare-versions "$v" gt "${sorted[i]}" && break
        done
        sorted=("${sorted[@]:0:i}" "$v" "${sorted[@]:i}")
    done < <(apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
    [[ ${#sorted[@]} -gt 0 ]] || fail "apt-get source finds no source package $1"
    printf '%s\n' "${sorted[@]}"
}

# fetch_source <package> <workdir>: unpacks the newest version whose files the
# archive serves (a mirror may carry the security archive's binaries but not
# its sources) and prints "<version> <tree>".
fetch_source()
{
    local pkg=$1 work=$2 version tree log=$prefix/logs/$1.log
    while read -r version; do
        rm -rf "$work"
        mkdir -p "$work"
        if (cd "$work" && apt-get source "${apt_quiet[@]}" "$pkg=$version" >>"$log" 2>&1); then
            tree=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n1)
            [[ -n $tree ]] || fail "apt-get source $pkg=$version unpacked nothing"
            echo "$version $tree"
            return 0
        fi
        echo "build-windows-deps: $pkg $version: sources not downloadable, trying an older version" >&2
    done < <(source_versions "$pkg")
    echo "---- last lines of $log" >&2
    tail -n 20 "$log" >&2
    fail "no version of the source package $pkg could be downloaded"
}

downloadable()  # downloadable <package> <version>
{
    local probe rc=0
    probe=$(mktemp -d)
    (cd "$probe" && apt-get source --download-only "${apt_quiet[@]}" "$1=$2") >/dev/null 2>&1 || rc=1
    rm -rf "$probe"
    return $rc
}

# A library's recipe: the toolchain file, the helpers that build and install,
# and its own build function (bash prints functions without their comments).
recipe_of()  # recipe_of <package>: the recipe's hash
{
    local build=build_$1
    [[ $1 == zlib ]] && build=build_zlib_minizip
    (cat "$toolchain"; declare -f run_logged cmake_build write_pc "$build") | sha256sum | cut -c1-16
}

# Stamps written while the recipe was this whole script carry its hash of
# then; the libraries built by it have the recipes below, and their builds
# stand as long as those do not change.
legacy_recipe=4971b81fe7572bec
declare -A legacy_recipes=([zlib]=f58ef25f467001e7 [curl]=83237a39a2111666 [pugixml]=73266b3eb16049de
                           [googletest]=1558acd7d6654bf6)

# A stamp per library holds the newest version Debian lists (which decides
# whether to rebuild), the recipe's hash and the version actually built.
stamp_of()  # stamp_of <package> <newest version>: the built version, if still current
{
    local stamp=$prefix/stamps/$1 listed hash built recipe
    [[ -f $stamp ]] || return 1
    read -r listed hash built <"$stamp" || true
    recipe=$(recipe_of "$1")
    if [[ $hash == "$legacy_recipe" && ${legacy_recipes[$1]:-} == "$recipe" ]]; then
        hash=$recipe
    fi
    [[ $listed == "$2" && $hash == "$recipe" && -n $built ]] || return 1
    echo "$built"
}

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

cmake_build()  # cmake_build <name> <source dir> <cmake options...>
{
    local name=$1 src=$2; shift 2
    local build=$prefix/src/$name-build log=$prefix/logs/$name.log
    rm -rf "$build"
    run_logged "$log" cmake -S "$src" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DORVANE_WINDOWS_DEPS="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=OFF "${launcher[@]}" "$@"
    run_logged "$log" cmake --build "$build" --parallel "$jobs"
    run_logged "$log" cmake --install "$build"
    cp "$build/install_manifest.txt" "$prefix/stamps/$name.files"
    rm -rf "$build"
}

write_pc()  # write_pc <name> <description> <version> <Libs> <Cflags>
{
    cat >"$prefix/lib/pkgconfig/$1.pc" <<PC
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $1
Description: $2
Version: $3
Libs: $4
Cflags: $5
PC
}

# zlib: the library and, from its contrib/minizip, the zip reader and writer.
# Debian's libz-mingw-w64-dev would also give zlib, but with an import library
# beside the static one; both come from this one source instead.
build_zlib_minizip()
{
    local src=$1 version=$2 log=$prefix/logs/zlib.log
    local upstream=${version#*:}
    upstream=${upstream%-*}
    upstream=${upstream%.dfsg*}
    local cc=$triplet-gcc-posix cflags=(-O2 -D_WIN32_WINNT=0x0A00)
    local obj=$prefix/src/zlib/obj
    mkdir -p "$obj/z" "$obj/minizip" "$prefix/lib/pkgconfig" "$prefix/include/minizip"
    local f
    for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback \
             inffast inflate inftrees trees uncompr zutil; do
        run_logged "$log" "$cc" "${cflags[@]}" -c "$src/$f.c" -o "$obj/z/$f.o"
    done
    rm -f "$prefix/lib/libz.a"
    run_logged "$log" "$triplet-ar" rcs "$prefix/lib/libz.a" "$obj"/z/*.o
    cp "$src/zlib.h" "$src/zconf.h" "$prefix/include/"
    write_pc zlib "zlib compression library" "$upstream" "-L\${libdir} -lz" "-I\${includedir}"

    local mz=$src/contrib/minizip
    for f in ioapi unzip zip mztools iowin32; do
        run_logged "$log" "$cc" "${cflags[@]}" -I"$prefix/include" -c "$mz/$f.c" -o "$obj/minizip/$f.o"
    done
    rm -f "$prefix/lib/libminizip.a"
    run_logged "$log" "$triplet-ar" rcs "$prefix/lib/libminizip.a" "$obj"/minizip/*.o
    cp "$mz"/{crypt,ioapi,mztools,unzip,zip,iowin32}.h "$prefix/include/minizip/"
    printf "$prefix/%s\n" include/{zlib,zconf}.h lib/libz.a lib/pkgconfig/zlib.pc lib/libminizip.a \
        include/minizip/{crypt,ioapi,mztools,unzip,zip,iowin32}.h lib/pkgconfig/minizip.pc \
        >"$prefix/stamps/zlib.files"
    # Like Debian's minizip.pc, so <unzip.h> and <minizip/unzip.h> both work.
    write_pc minizip "zip file manipulation library (zlib contrib/minizip)" "$upstream" \
        "-L\${libdir} -lminizip -lz" "-I\${includedir}/minizip -I\${includedir}"
}

# libcurl: HTTP and HTTPS only, TLS by Windows' own Schannel, no other
# optional library; DNS resolves in a thread, as on Linux.
build_curl()
{
    local src=$1
    cmake_build curl "$src" \
        -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
        -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON \
        -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF \
        -DUSE_QUICHE=OFF -DUSE_MSH3=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
        -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
        -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_THREADED_RESOLVER=ON \
        -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DPICKY_COMPILER=OFF
    # The exported CMake target carries CURL_STATICLIB; curl's libcurl.pc
    # forgets it, and without it every call links against a DLL import.
    sed -i '/^Cflags:/ s/$/ -DCURL_STATICLIB/' "$prefix/lib/pkgconfig/libcurl.pc"
    rm -f "$prefix/bin/curl-config"
    rmdir "$prefix/bin" 2>/dev/null || true
}

build_pugixml()
{
    local src=$1
    cmake_build pugixml "$src" -DPUGIXML_BUILD_TESTS=OFF
}

# GoogleTest from the sources that libgtest-dev is built from; the tests use
# no GoogleMock, whose build would cost as much again.
build_googletest()
{
    local src=$1
    cmake_build googletest "$src" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -Dgtest_build_tests=OFF \
        -Dgtest_build_samples=OFF
}

# libsodium: Ed25519 signatures and BLAKE2b for the manifest's signature
# (minisign's formats). --enable-minimal leaves out what those do not need
# (scrypt among it: password-protected key files are the publisher's tool's,
# on Linux); no stack protector, which would ask for MinGW's libssp.
build_libsodium()
{
    local src=$1 log=$prefix/logs/libsodium.log
    local build=$prefix/src/libsodium-build stage=$prefix/src/libsodium-stage
    rm -rf "$build" "$stage"
    mkdir -p "$build"
    # Debian's source is upstream's repository, without the generated
    # configure script.
    run_logged "$log" env -C "$src" autoreconf -fi
    run_logged "$log" env -C "$build" "$src/configure" --host="$triplet" --prefix="$prefix" \
        --disable-shared --enable-static --enable-minimal --disable-ssp --disable-dependency-tracking \
        CC="$triplet-gcc-posix" CFLAGS="-O2 -D_WIN32_WINNT=0x0A00"
    run_logged "$log" make -C "$build" -j"$jobs"
    run_logged "$log" make -C "$build" install DESTDIR="$stage"
    # libtool's .la names this machine's paths; nothing here reads it.
    rm -f "$stage$prefix/lib/libsodium.la"
    (cd "$stage$prefix" && find . -type f) | sed "s|^\.|$prefix|" >"$prefix/stamps/libsodium.files"
    cp -a "$stage$prefix/." "$prefix/"
    # A static library: no DLL import declarations in its headers.
    sed -i '/^Cflags:/ s/$/ -DSODIUM_STATIC/' "$prefix/lib/pkgconfig/libsodium.pc"
    rm -rf "$build" "$stage"
}

bash "$here/setup.sh"
ensure_deb_src

declare -A built
# zlib first: minizip is built on it.
for pkg in zlib curl pugixml googletest libsodium; do
    newest=$(source_versions "$pkg")
    newest=${newest%%$'\n'*}
    if built[$pkg]=$(stamp_of "$pkg" "$newest"); then
        # Built from an older version because the newest one's sources could
        # not be downloaded: rebuild once they can.
        if [[ ${built[$pkg]} == "$newest" ]] || ! downloadable "$pkg" "$newest"; then
            continue
        fi
    fi
    echo "build-windows-deps: building $pkg" >&2
    started=$SECONDS
    # A new build starts from none of the old one's files.
    if [[ -f $prefix/stamps/$pkg.files ]]; then
        xargs -d '\n' rm -f <"$prefix/stamps/$pkg.files"
    fi
    rm -f "$prefix/stamps/$pkg" "$prefix/stamps/$pkg.files"
    : >"$prefix/logs/$pkg.log"
    fetched=$(fetch_source "$pkg" "$prefix/src/$pkg")
    version=${fetched%% *}
    tree=${fetched#* }
    case $pkg in
        zlib) build_zlib_minizip "$tree" "$version" ;;
        curl) build_curl "$tree" ;;
        pugixml) build_pugixml "$tree" ;;
        googletest) build_googletest "$tree" ;;
        libsodium) build_libsodium "$tree" ;;
    esac
    rm -rf "$prefix/src/$pkg"
    echo "$newest $(recipe_of "$pkg") $version" >"$prefix/stamps/$pkg"
    echo "build-windows-deps: $pkg $version built in $((SECONDS - started)) s" >&2
    built[$pkg]=$version
done

echo "Windows libraries in $prefix, from Debian's source packages:"
for pkg in zlib curl pugixml googletest libsodium; do
    case $pkg in
        zlib) what="zlib, minizip" ;;
        googletest) what=gtest ;;
        *) what=$pkg ;;
    esac
    printf '  %-14s %s\n' "$what" "${built[$pkg]}"
done

$check || exit 0

# The self-check: one static .exe on every library, its tests found by
# gtest_discover_tests and run by ctest through Wine.
check_dir=$prefix/check
rm -rf "$check_dir"
mkdir -p "$check_dir/src" "$check_dir/www"
cat >"$check_dir/src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(windows_deps_check C CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(CURL REQUIRED)
find_package(GTest REQUIRED)
find_package(pugixml REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
message(STATUS "check: CURL_DIR=${CURL_DIR} GTest_DIR=${GTest_DIR} pugixml_DIR=${pugixml_DIR}")
message(STATUS "check: ZLIB_LIBRARY=${ZLIB_LIBRARY} MINIZIP_LINK_LIBRARIES=${MINIZIP_LINK_LIBRARIES}")
add_executable(deps_check deps_check.cpp)
target_link_libraries(deps_check PRIVATE CURL::libcurl pugixml::pugixml PkgConfig::MINIZIP ZLIB::ZLIB
    PkgConfig::SODIUM GTest::gtest GTest::gtest_main)
enable_testing()
include(GoogleTest)
# A cold Wine takes seconds to start; the default of 5 s is too tight.
gtest_discover_tests(deps_check DISCOVERY_TIMEOUT 120)
CMAKE
cat >"$check_dir/src/deps_check.cpp" <<'CPP'
// Uses every Windows library once: libcurl fetches an XML file from a loopback
// server, pugixml reads it, minizip writes and reads a zip with a Chinese name
// through Win32 file I/O, zlib checks the CRC, libsodium signs and checks
// with Ed25519 over BLAKE2b as minisign does.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
// iowin32.h builds on ioapi.h (included by the two above) without including it.
#include <minizip/iowin32.h>
#include <pugixml.hpp>
#include <sodium.h>
#include <windows.h>
#include <zlib.h>

#include <cstdlib>
#include <string>

namespace {

size_t appendTo(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

TEST(Curl, SchannelAndHttpOnly)
{
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    ASSERT_NE(info->ssl_version, nullptr);
    EXPECT_NE(std::string(info->ssl_version).find("Schannel"), std::string::npos) << info->ssl_version;
    std::string protocols;
    for (const char* const* p = info->protocols; *p; ++p)
        protocols += std::string(*p) + " ";
    EXPECT_EQ(protocols, "http https ");
    EXPECT_TRUE(info->features & CURL_VERSION_ASYNCHDNS);
}

TEST(Curl, GetsXmlFromLoopbackServer)
{
    const char* base = std::getenv("ORVANE_CHECK_URL");
    ASSERT_NE(base, nullptr) << "ORVANE_CHECK_URL is not set";
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, (std::string(base) + "/check.xml").c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendTo);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    curl_global_cleanup();
    ASSERT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
    EXPECT_EQ(status, 200);

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(body.c_str())) << body;
    EXPECT_STREQ(doc.child("check").attribute("text").value(), "\xe4\xb8\xad\xe6\x96\x87");
}

TEST(Minizip, ZipRoundTripWithUnicodePath)
{
    wchar_t dir[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, dir), 0u);
    const std::wstring path = std::wstring(dir) + L"orvane-\u68c0\u67e5.zip";
    zlib_filefunc64_def io;
    fill_win32_filefunc64W(&io);
    const std::string content(100000, 'x');

    zipFile zf = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
    ASSERT_NE(zf, nullptr);
    ASSERT_EQ(zipOpenNewFileInZip64(zf, "a.txt", nullptr, nullptr, 0, nullptr, 0, nullptr,
                                    Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0), ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zf, content.data(), unsigned(content.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
    ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);

    unzFile uf = unzOpen2_64(path.c_str(), &io);
    ASSERT_NE(uf, nullptr);
    ASSERT_EQ(unzLocateFile(uf, "a.txt", 0), UNZ_OK);
    unz_file_info64 info;
    ASSERT_EQ(unzGetCurrentFileInfo64(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0), UNZ_OK);
    ASSERT_EQ(unzOpenCurrentFile(uf), UNZ_OK);
    std::string back(content.size() + 1, '\0');
    int got = unzReadCurrentFile(uf, &back[0], unsigned(back.size()));
    unzCloseCurrentFile(uf);
    unzClose(uf);
    DeleteFileW(path.c_str());
    ASSERT_EQ(got, int(content.size()));
    back.resize(size_t(got));
    EXPECT_EQ(back, content);
    EXPECT_LT(info.compressed_size, info.uncompressed_size);
    EXPECT_EQ(info.crc, crc32(0, reinterpret_cast<const Bytef*>(content.data()), uInt(content.size())));
}

std::string Hex(const unsigned char* p, size_t n)
{
    std::string s(n * 2 + 1, '\0');
    sodium_bin2hex(&s[0], s.size(), p, n);
    s.pop_back();
    return s;
}

// RFC 7693's BLAKE2b-512 of "abc" and RFC 8032's first Ed25519 vector, then a
// fresh key pair over a BLAKE2b hash, as a minisign signature is made.
TEST(Sodium, Ed25519AndBlake2b)
{
    ASSERT_GE(sodium_init(), 0);
    unsigned char hash[64];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>("abc"), 3, nullptr, 0);
    EXPECT_EQ(Hex(hash, sizeof hash),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
    unsigned char seed[32], pk[32], sk[64], sig[64];
    size_t n = 0;
    sodium_hex2bin(seed, sizeof seed, "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60", 64,
                   nullptr, &n, nullptr);
    ASSERT_EQ(crypto_sign_seed_keypair(pk, sk, seed), 0);
    EXPECT_EQ(Hex(pk, sizeof pk), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    crypto_sign_detached(sig, nullptr, nullptr, 0, sk);
    EXPECT_EQ(Hex(sig, sizeof sig),
              "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
              "d25bf5f0595bbe24655141438e7a100b");
    ASSERT_EQ(crypto_sign_keypair(pk, sk), 0);
    crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk);
    EXPECT_EQ(crypto_sign_verify_detached(sig, hash, sizeof hash, pk), 0);
    hash[0] ^= 1;
    EXPECT_NE(crypto_sign_verify_detached(sig, hash, sizeof hash, pk), 0);
}

}  // namespace
CPP
printf '<check text="\xe4\xb8\xad\xe6\x96\x87"/>\n' >"$check_dir/www/check.xml"

log=$prefix/logs/check.log
: >"$log"
echo "build-windows-deps: self-check" >&2
run_logged "$log" cmake -S "$check_dir/src" -B "$check_dir/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DORVANE_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release
run_logged "$log" cmake --build "$check_dir/build"
exe=$check_dir/build/deps_check.exe

# Only DLLs that every Windows 10 has may be imported.
system_dlls='^(kernel32|msvcrt|ucrtbase|api-ms-win-.*|ws2_32|crypt32|advapi32|bcrypt|secur32|iphlpapi|winmm|user32|shell32|ole32|normaliz)\.dll$'
imports=$("$triplet-objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
foreign=$(tr 'A-Z' 'a-z' <<<"$imports" | grep -vE "$system_dlls" || true)
[[ -z $foreign ]] || fail "$exe imports DLLs that are not part of Windows: $foreign"

server_out=$check_dir/server.out
python3 - "$check_dir/www" >"$server_out" 2>"$check_dir/server.log" <<'PY' &
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    [[ -s $server_out ]] && break
    sleep 0.1
done
[[ -s $server_out ]] || fail "the loopback HTTP server did not start: $(cat "$check_dir/server.log")"
port=$(head -n1 "$server_out")

if ! ORVANE_CHECK_URL="http://127.0.0.1:$port" \
    ctest --test-dir "$check_dir/build" --output-on-failure --timeout 120 >>"$log" 2>&1; then
    echo "---- last lines of $log" >&2
    tail -n 60 "$log" >&2
    fail "the self-check's tests failed under Wine"
fi
echo "self-check passed: $(grep -cE 'Test +#[0-9]+: .* Passed' "$log") tests under Wine;" \
    "imports: $(tr '\n' ' ' <<<"$imports")"
