#include "platform/url_text.hpp"

#include <curl/curl.h>

#include <climits>
#include <memory>
#include <new>

namespace kelvo::platform {

std::string percent_encoded_segment(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > static_cast<std::size_t>(INT_MAX)) throw std::bad_alloc();
    // curl_easy_escape needs no handle (it ignores the one given) and encodes
    // everything outside the unreserved set, "/" included.
    const std::unique_ptr<char, decltype(&curl_free)> encoded(
        curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), curl_free);
    if (!encoded) throw std::bad_alloc();
    return encoded.get();
}

}  // namespace kelvo::platform
