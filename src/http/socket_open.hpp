// The sockets curl connects over, opened here (its CURLOPT_OPENSOCKETFUNCTION)
// so that a socket the system refuses for want of a local resource is told
// as that, not as a server that cannot be reached.
#pragma once

#include <curl/curl.h>

namespace kelvo::http {

// A socket for the address, or CURL_SOCKET_BAD. When the system refuses it
// for want of a local resource (descriptors, memory, buffers), `refused` is
// set to its error number; any other refusal (a family the system lacks, one
// of which curl tries another) leaves it as it was.
curl_socket_t open_socket_for(const curl_sockaddr& address, int& refused);

}  // namespace kelvo::http
