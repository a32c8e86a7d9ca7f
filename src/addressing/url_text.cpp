/*
 * Wraps libcurl's escaping and URL parser so that callers get plain strings and exceptions.
 * Buffers and handles from curl are released here on every path, after their text has been copied
 * out.
 */
#include "addressing/url_text.hpp"

#include <curl/curl.h>

#include <cctype>
#include <climits>
#include <memory>
#include <new>
#include <stdexcept>

namespace kelvo::addressing {

std::string percent_encoded_segment(std::string_view text) {
    // Must come before the call: curl_easy_escape takes length 0 to mean strlen, and a string_view
    // need not end in a null byte.
    if (text.empty()) return {};
    // The length is passed as an int, so a larger size would not survive the cast.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) throw std::bad_alloc();
    // curl_easy_escape needs no handle (it ignores the one given) and encodes
    // everything outside the unreserved set, "/" included.
    const std::unique_ptr<char, decltype(&curl_free)> encoded(
        curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), curl_free);
    if (!encoded) throw std::bad_alloc();
    return encoded.get();
}

AddressParts address_parts(const std::string& address) {
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url) throw std::bad_alloc();
    // With no flags set, curl does not guess a scheme, so "host/path" without one is refused.
    if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0); code != CURLUE_OK) {
        // curl's words for this one allow port 0, which no server listens on.
        if (code == CURLUE_BAD_PORT_NUMBER) throw std::invalid_argument("the port is not a number from 1 to 65535");
        std::string reason = curl_url_strerror(code);
        if (!reason.empty()) reason.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(reason.front())));
        throw std::invalid_argument(reason);
    }
    const auto part = [&url](CURLUPart which) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(url.get(), which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
        std::string value(text);
        curl_free(text);
        return value;
    };
    return AddressParts{part(CURLUPART_SCHEME).value_or(""), part(CURLUPART_USER),  part(CURLUPART_PASSWORD),
                        part(CURLUPART_HOST).value_or(""),   part(CURLUPART_PORT),  part(CURLUPART_PATH).value_or("/"),
                        part(CURLUPART_QUERY),               part(CURLUPART_FRAGMENT)};
}

}  // namespace kelvo::addressing
