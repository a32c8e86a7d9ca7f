/*
 * Opens a socket with the POSIX call and sorts a failure's errno into local shortage or other
 * refusal.
 */
#include "http/socket_open.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace kelvo::http {

curl_socket_t open_socket_for(const curl_sockaddr& address, int& refused) {
    const curl_socket_t socket = ::socket(address.family, address.socktype, address.protocol);
    if (socket == CURL_SOCKET_BAD) {
        const int error = errno;
        // EMFILE is this process's own descriptor limit, ENFILE the whole system's.
        if (error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS) refused = error;
    }
    return socket;
}

}  // namespace kelvo::http
