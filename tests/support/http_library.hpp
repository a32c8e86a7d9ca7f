// cpp-httplib as Debian builds it: a shared library with these features.
// The class layouts in the header depend on them, so they must match the
// build. (Linking needs the library: pkg-config cpp-httplib.)
#pragma once

#ifdef _WIN32
// The Windows tests compile the library in from its whole header, with
// zlib but without OpenSSL and brotli, which the Windows build has not
// (scripts/lib/windows-deps.sh): no https server there.
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#endif
#else
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#endif
#ifndef CPPHTTPLIB_BROTLI_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#endif
#endif
#include <httplib.h>
