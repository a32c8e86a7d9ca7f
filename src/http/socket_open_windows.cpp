/*
 * Opens a socket through Winsock, which reports failures by WSAGetLastError rather than errno.
 */
#include "http/socket_open.hpp"

#include <winsock2.h>

namespace kelvo::http {

curl_socket_t open_socket_for(const curl_sockaddr& address, int& refused) {
    const curl_socket_t socket = ::socket(address.family, address.socktype, address.protocol);
    if (socket == CURL_SOCKET_BAD) {
        const int error = ::WSAGetLastError();
        // A WSAEAFNOSUPPORT failure, for example, leaves refused unchanged.
        if (error == WSAEMFILE || error == WSAENOBUFS) refused = error;
    }
    return socket;
}

}  // namespace kelvo::http
