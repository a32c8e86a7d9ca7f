// cpp-httplib as Debian builds it: a shared library with these features.
// The class layouts in the header depend on them, so they must match the
// build. (Linking needs the library: pkg-config cpp-httplib.)
#pragma once

// The Windows build uses the header alone, without OpenSSL or Brotli (it
// has neither): its servers speak plain HTTP.
#ifndef _WIN32
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#ifndef CPPHTTPLIB_BROTLI_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#endif
#endif
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#endif
#include <httplib.h>
