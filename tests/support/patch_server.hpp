// A small patch server for the tests and the demo: serves a folder over HTTP
// on 127.0.0.1 and can be told to misbehave on given paths.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kelvo::testing {

enum class Fault {
    break_body,   // send the length and about half the body (of a part too), then close
    stall,        // send about half the body, then nothing until the server stops (at most 60 s)
    short_body,   // send no length and about half the body, then close: the body looks complete
    unavailable,  // answer 503
    internal_error,  // answer 500
    forbidden,    // answer 403, as content networks do for absent files
    gone,         // answer 410
    long_not_found,  // answer 404 with a body of 4 MiB
    // Wrong answers to a range request; a request without one is answered plainly.
    ignore_range,     // 200 and the whole file, as a server without range support
    refuse_range,     // 416, as if the range lay past the end
    shift_range,      // 206 with the part starting one byte before the asked start
    overflow_range,   // 206 whose Content-Range total overflows 64 bits
    multipart_range,  // 206 as multipart/byteranges holding the asked part
    unasked_part,     // 206 with the first half of the file to a request without a range
    // Answers that no client should take for a lost connection.
    many_headers,     // the plain answer with 1 MiB of extra header lines
    long_header_line, // the plain answer with one header line of 1 MiB
    // The plain answer, then, after a pause of a second on the same connection,
    // more bytes than its length: the next answer on it starts with them.
    overlong_body,
    trickle,  // the plain answer, its body in pieces of 4 KiB, one every 50 ms
    // The whole body (of a part too) without a length, then close: what a
    // proxy or a dynamic server may send.
    close_delimited,
    // The file in a Content-Encoding the client did not ask for, with the
    // encoded length; to a range request, a 206 of that range of the encoding.
    gzip_encoded,
    deflate_encoded,
};

// Faults drawn at random for requests that meet no fault of add_fault: the
// chance of each per request (a soak's mix), from a fixed seed.
struct FaultMix {
    std::uint64_t seed = 1;
    double broken = 0;       // break_body: the length and half the body, then close
    double slow = 0;         // trickle
    double unavailable = 0;  // one 503
    double cut = 0;          // short_body: no length and half the body, then close
};

// Which validators the answers name for a file. The Date field is always sent.
enum class Validators {
    strong,         // a strong ETag (from size, modification time and inode) and Last-Modified
    weak,           // a weak ETag and Last-Modified
    last_modified,  // Last-Modified only
    repeated_etag,  // the strong ETag sent twice, and Last-Modified
    none,
};

// One request as it arrived and how it was answered.
struct RequestSeen {
    std::string path;
    std::string target;    // the request target as it came, not decoded
    std::string range;     // the Range field, "" when absent
    std::string if_range;  // the If-Range field, "" when absent
    std::string accept_encoding;  // the Accept-Encoding field, "" when absent
    int status = 0;
    std::string etag;           // the validators the answer named, "" when none
    std::string last_modified;
    std::size_t first = 0;  // the file offset the body started at (206), else 0
    std::size_t sent = 0;   // body bytes of the file handed to the socket
};

// The PEM files an https server presents.
struct TlsIdentity {
    std::filesystem::path certificate, key;
};

// The error page a soft-404 server sends for a missing file.
inline constexpr const char* soft_not_found_page =
    "<!DOCTYPE html>\n<html><head><title>Not Found</title></head><body><h1>Not Found</h1></body></html>\n";

class PatchServer {
public:
    // Starts listening on 127.0.0.1, on the given port or, with 0, on a free
    // port the system chooses.
    explicit PatchServer(std::filesystem::path root, int port = 0);
    // The same over https on a free port, presenting this certificate.
    PatchServer(std::filesystem::path root, const TlsIdentity& tls);
    // Stops (waking any stalled answer) and joins.
    ~PatchServer();
    PatchServer(const PatchServer&) = delete;
    PatchServer& operator=(const PatchServer&) = delete;

    int port() const;
    std::string host() const;  // "127.0.0.1:<port>"
    std::string base_address() const;  // "http://127.0.0.1:<port>" or "https://..."
    const std::filesystem::path& root() const;

    // The next `times` requests for url_path meet the fault instead of the
    // plain answer.
    void add_fault(const std::string& url_path, Fault fault, int times = 1);
    // The next `times` answers with a body for url_path (the whole file or a
    // part) send no length and close the connection after `bytes` bytes of
    // their body, so the body looks complete.
    void add_cut(const std::string& url_path, std::size_t bytes, int times = 1);
    // Requests for from_path answer 302 with this Location.
    void add_redirect(const std::string& from_path, const std::string& to_location);

    // Answers name these validators from now on (default: strong). Range
    // requests are served (single ranges; If-Range compared strongly, or
    // against the exact Last-Modified text), whatever the validators.
    void set_validators(Validators validators);
    // false: Range fields are ignored from now on, every answer is the whole
    // file (200), as from a server without range support.
    void set_range_support(bool on);
    // true: every answer's body (the whole file or a part) goes without a
    // length from now on, the connection closed after it.
    void set_close_delimited(bool on);

    // URL paths in arrival order.
    std::vector<std::string> requests() const;
    // The requests in arrival order, with their range fields and answers.
    std::vector<RequestSeen> requests_seen() const;
    void clear_requests();
    // How many requests for url_path have arrived.
    int request_count(const std::string& url_path) const;
    // Whether some body bytes of url_path have been handed to the socket.
    bool body_started(const std::string& url_path) const;

    // How many connections the requests so far came over.
    int connection_count() const;
    // The most requests answered at once since the start or clear_requests:
    // a request counts from its arrival until the last piece of its body is
    // handed to the socket (an answer without a body, until it is made).
    int most_requests_at_once() const;

    // Draws faults from the mix from now on (a soak's server).
    void set_fault_mix(const FaultMix& mix);
    // How many faults the requests met so far, the mix's and add_fault's.
    std::size_t faults_met() const;

    // Logs each request path (one line) to standard output; for the demo.
    void set_logging(bool on);

    // Sends every body from now on at about this many bytes a second, so a
    // transfer lasts long enough to watch or stop; 0 (the default) sends at
    // full speed.
    void set_body_rate(std::size_t bytes_per_second);

    // The soft-404 server: from now on a path without a file is answered 200
    // with soft_not_found_page, as some content networks and misconfigured
    // mirrors do.
    void set_soft_not_found(bool on);

private:
    PatchServer(std::filesystem::path root, int port, const TlsIdentity* tls);

    struct State;
    std::shared_ptr<State> state_;
    std::string scheme_;
};

}  // namespace kelvo::testing
