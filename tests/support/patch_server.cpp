#include "support/patch_server.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <zlib.h>

#include "support/file_stamp.hpp"
#include "support/http_library.hpp"

namespace kelvo::testing {

namespace {

// The largest piece of a body read and written at a time, and so the size of each answer's buffer;
// a piece must never be larger than this.
constexpr std::size_t chunk_size = 64 * 1024;
constexpr std::size_t trickle_size = 4 * 1024;
constexpr auto longest_stall = std::chrono::seconds(60);

// A request path that stays inside the served folder: absolute, no ".."
// segment, no NUL or backslash.
bool is_safe_path(const std::string& path) {
    // The loop looks at one segment at a time and refuses only an exact "..", so "/a..b" passes.
    // In "/patch/.." the second segment starts at 7, find gives npos, min turns that into 9, and
    // the two characters compared are "..".
    if (path.empty() || path.front() != '/') return false;
    if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), spelled out by hand so no
// locale can change it.
std::string http_date(std::time_t time) {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The tm fields index the tables directly: tm_wday counts from 0 for Sunday, tm_mon from 0 for
    // January, and tm_year from 1900. The text is 29 characters for a four-digit year, which the
    // buffer holds with its end mark.
    const std::tm utc = utc_time(time);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday], utc.tm_mday,
                  months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

bool starts_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               // tolower is undefined for negative values other than EOF, which a plain char above
               // 127 may be, hence the casts.
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

bool parse_size(std::string_view text, std::size_t& value) {
    // The whole text must be one decimal number. "12x" fails because the end is not reached, and a
    // number too large for size_t fails through the error code. value may already have been
    // written when the result is false, so callers must not use it then.
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

// One byte range of the Range field ("bytes=first-", "bytes=first-last" or
// "bytes=-suffix"), resolved against the file size.
struct ByteRange {
    enum class Kind { whole, part, unsatisfiable } kind = Kind::whole;
    // Both ends are inclusive and count only when kind is part.
    std::size_t first = 0;
    std::size_t last = 0;
};

// A field that cannot be read, or that asks for several ranges, is ignored:
// the whole file is sent, as a server may always do.
ByteRange resolve_range(const std::string& field, std::size_t size) {
    // With a size of 1000, "bytes=900-" and "bytes=-100" both give 900 to 999, "bytes=0-4999" is
    // cut to 0 to 999, "bytes=1000-" is unsatisfiable, and "bytes=5-2" is ignored as unreadable.
    ByteRange range;
    if (!starts_ignoring_case(field, "bytes=")) return range;
    const std::string_view wanted = std::string_view(field).substr(6);
    const auto dash = wanted.find('-');
    if (dash == std::string_view::npos || wanted.find(',') != std::string_view::npos) return range;
    const std::string_view first_text = wanted.substr(0, dash);
    const std::string_view last_text = wanted.substr(dash + 1);
    std::size_t first = 0;
    std::size_t last = 0;
    if (first_text.empty()) {
        std::size_t suffix = 0;
        if (!parse_size(last_text, suffix)) return range;
        // A suffix of no bytes, or one of an empty file, has no first byte to name; returning here
        // also keeps size - 1 below from wrapping.
        if (suffix == 0 || size == 0) return {ByteRange::Kind::unsatisfiable};
        // A suffix longer than the file means the whole file, so the subtraction stops at 0.
        first = size - std::min(suffix, size);
        last = size - 1;
    } else {
        if (!parse_size(first_text, first)) return range;
        last = size == 0 ? 0 : size - 1;
        if (!last_text.empty()) {
            if (!parse_size(last_text, last) || last < first) return range;
            last = std::min(last, size - 1);
        }
        // This also catches every first for an empty file, where size - 1 above has wrapped; the
        // wrapped last is then never used.
        if (first >= size) return {ByteRange::Kind::unsatisfiable};
    }
    return {ByteRange::Kind::part, first, last};
}

// The content in gzip's or zlib's (deflate) wrapping.
std::string encoded(const std::string& content, bool gzip) {
    z_stream stream{};
    // Window bits of 15 ask zlib for its own wrapping, and 16 more, 31, for gzip's.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("patch server: cannot encode");
    // deflateBound gives the most the output can take with the settings just made, so a single
    // deflate call with Z_FINISH is enough and no loop is needed. It must come after deflateInit2.
    // The spare room is cut off below by total_out.
    std::string out(deflateBound(&stream, content.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    // zlib counts input in a uInt, so the content must fit one.
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace

// Everything the worker threads and the test's thread share. The root, server and port are set
// before the listening thread starts and stay as they are; the atomics can be changed at any time
// without the mutex.
struct PatchServer::State {
    std::filesystem::path root;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    std::atomic<bool> logging{false};
    std::atomic<std::size_t> body_rate{0};  // bytes a second; 0: as fast as the socket takes them
    std::atomic<bool> soft_not_found{false};
    std::atomic<bool> range_support{true};
    std::atomic<bool> close_delimited{false};

    // Guards the fields below it, and is the mutex that waits on wake give up while they sleep. It
    // is not recursive, so no method that locks it may be called with it held.
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::vector<RequestSeen> requests;
    Validators validators = Validators::strong;
    // Faults and cuts wait in a queue for each path, and a request takes one from the front, so
    // they are met in the order they were added.
    std::map<std::string, std::deque<Fault>> faults;
    std::map<std::string, std::deque<std::size_t>> cuts;
    std::optional<FaultMix> mix;
    std::mt19937_64 draws;
    std::size_t faults_met = 0;
    std::map<std::string, std::string> redirects;
    std::set<std::string> started;
    std::set<int> client_ports;  // one per connection a client opened
    int answering = 0;       // requests being answered now
    int most_answering = 0;  // the most at once since the start or clear_requests

    // One request being answered: from its arrival until the last piece of
    // its body is handed to the socket, or its answer is gone. Counted so, a
    // client that asks its next question the moment an answer is in never
    // looks like one more request at once.
    class Answering {
    public:
        explicit Answering(State& state) : state_(state) {
            std::lock_guard lock(state_.mutex);
            // The count is raised before it is compared, so a request on its own already makes the
            // most 1.
            state_.most_answering = std::max(state_.most_answering, ++state_.answering);
        }
        ~Answering() { finish(); }
        Answering(const Answering&) = delete;
        Answering& operator=(const Answering&) = delete;
        void finish() {
            // Both the last piece of a body and the destructor come here; the exchange lets only
            // the first of them lower the count.
            if (done_.exchange(true)) return;
            std::lock_guard lock(state_.mutex);
            --state_.answering;
        }

    private:
        State& state_;
        std::atomic<bool> done_{false};
    };

    std::optional<Fault> take_fault(const std::string& path) {
        std::lock_guard lock(mutex);
        const auto found = faults.find(path);
        if (found == faults.end() || found->second.empty()) return std::nullopt;
        const Fault fault = found->second.front();
        found->second.pop_front();
        // Faults are counted when they are taken, whether or not they end up changing the answer.
        ++faults_met;
        return fault;
    }

    // A fault of the mix for this request, if it draws one.
    std::optional<Fault> draw_fault() {
        std::lock_guard lock(mutex);
        if (!mix) return std::nullopt;
        // One draw from 0 to 1 is laid against the chances end to end. With broken at 0.1 and slow
        // at 0.2, a draw of 0.25 is not below 0.1, becomes 0.15, and is below 0.2, so the answer
        // trickles. What the chances leave of 1 is the chance of no fault. Changing the order
        // changes which faults a seed gives.
        double at = std::uniform_real_distribution<double>(0, 1)(draws);
        for (const auto& [chance, fault] : {std::pair{mix->broken, Fault::break_body}, std::pair{mix->slow, Fault::trickle},
                                            std::pair{mix->unavailable, Fault::unavailable},
                                            std::pair{mix->cut, Fault::short_body}}) {
            if (at < chance) {
                ++faults_met;
                return fault;
            }
            at -= chance;
        }
        return std::nullopt;
    }

    std::optional<std::size_t> take_cut(const std::string& path) {
        std::lock_guard lock(mutex);
        const auto found = cuts.find(path);
        if (found == cuts.end() || found->second.empty()) return std::nullopt;
        const std::size_t bytes = found->second.front();
        found->second.pop_front();
        return bytes;
    }

    // Waits as long as n bytes take at the body rate; false when the server stops meanwhile.
    bool pace(std::size_t n) {
        // The rate is read once, so that a change to 0 between the test and the division cannot
        // divide by zero. At 1000000 bytes a second, 50000 bytes wait 50000 microseconds.
        const std::size_t rate = body_rate;
        if (rate == 0) return true;
        std::unique_lock lock(mutex);
        const auto duration = std::chrono::microseconds(n * 1000000 / rate);
        // wait_for returns the predicate's value: true means the server is stopping, so the result
        // is turned round.
        return !wake.wait_for(lock, duration, [this] { return stopping; });
    }

    // Holds a stalled answer until the server stops or the longest stall passes.
    void stall() {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, longest_stall, [this] { return stopping; });
    }

    // Completes the log entry that handle opened. Every way through handle calls this once, after
    // the status and validators are set and before any piece of a streamed body goes out, so a
    // test can read them while the body is still being sent.
    void answered(std::size_t index, const httplib::Response& response, std::size_t first = 0) {
        std::lock_guard lock(mutex);
        requests[index].status = response.status;
        requests[index].etag = response.get_header_value("ETag");
        requests[index].last_modified = response.get_header_value("Last-Modified");
        requests[index].first = first;
    }

    void handle(const httplib::Request& request, httplib::Response& response) {
        // Made first, so that the request counts from its arrival. An answer without a streamed
        // body drops it when handle returns; a streamed one keeps it alive through the copy in
        // send.
        const auto busy = std::make_shared<Answering>(*this);
        const std::string path = request.path;
        std::optional<std::string> redirect;
        std::size_t index = 0;
        Validators named = Validators::strong;
        {
            // The entry's index is its place in arrival order, and later updates find it by that.
            // The validators are copied here, so one answer uses the same mode for its headers and
            // its If-Range check even if the test changes it meanwhile. The lock ends with this
            // block because the calls below take it again.
            std::lock_guard lock(mutex);
            index = requests.size();
            requests.push_back(
                {path, request.target, request.get_header_value("Range"), request.get_header_value("If-Range"),
                 request.get_header_value("Accept-Encoding")});
            client_ports.insert(request.remote_port);
            named = validators;
            const auto found = redirects.find(path);
            if (found != redirects.end()) redirect = found->second;
        }
        // Ranges are answered here, against the file and its validators; the
        // library would otherwise cut every answer, error bodies too, to the
        // parsed range. The request object is the library's own, not const.
        const_cast<httplib::Request&>(request).ranges.clear();
        response.set_header("Date", http_date(std::time(nullptr)));
        if (logging) {
            std::lock_guard lock(mutex);
            std::printf("%s %s\n", request.method.c_str(), path.c_str());
            std::fflush(stdout);
        }
        // A redirect comes before the faults, so a redirected request uses none up and makes no
        // draw.
        if (redirect) {
            response.set_redirect(*redirect, 302);
            answered(index, response);
            return;
        }
        // A fault queued for the path wins over the mix. The mix makes no draw then, so its random
        // sequence does not move on.
        std::optional<Fault> fault = take_fault(path);
        if (!fault) fault = draw_fault();
        if (fault == Fault::unavailable || fault == Fault::internal_error) {
            response.status = fault == Fault::unavailable ? 503 : 500;
            response.set_content(fault == Fault::unavailable ? "Service Unavailable\n" : "Internal Server Error\n",
                                 "text/plain");
            answered(index, response);
            return;
        }
        if (fault == Fault::forbidden || fault == Fault::gone) {
            response.status = fault == Fault::forbidden ? 403 : 410;
            response.set_content("Not here\n", "text/plain");
            answered(index, response);
            return;
        }
        if (fault == Fault::long_not_found) {
            response.status = 404;
            // A 4 MiB error body, for a client that has to cope with more than a short message.
            response.set_content(std::string(4 << 20, 'x'), "text/plain");
            answered(index, response);
            return;
        }
        // The leading slash has to go: joining a path that is absolute to root would replace root
        // instead of extending it.
        const std::filesystem::path file = root / path.substr(path.empty() ? 0 : 1);
        auto input = std::make_shared<std::ifstream>(file, std::ios::binary);
        // A refused path gets no stamp and so ends in the same answer as a file that is not there.
        const std::optional<FileStamp> info = is_safe_path(path) ? file_stamp(file) : std::nullopt;
        if (!info || !*input) {
            // The missing file is answered with status 200 and an HTML page, so the client cannot
            // tell from the status alone.
            if (soft_not_found) {
                response.status = 200;
                response.set_content(soft_not_found_page, "text/html");
                answered(index, response);
                return;
            }
            response.status = 404;
            response.set_content("Not Found\n", "text/plain");
            answered(index, response);
            return;
        }
        const auto size = static_cast<std::size_t>(info->size);

        // The tag joins size, modification time in nanoseconds and file identity, all in
        // hexadecimal; a size of 4096 starts it with "1000-". A file replaced by one of equal size
        // gets another tag as soon as its time or identity differs.
        char tag[96];
        std::snprintf(tag, sizeof tag, "\"%zx-%llx-%llx\"", size,
                      static_cast<unsigned long long>(info->modified_seconds) * 1000000000ULL +
                          static_cast<unsigned long long>(info->modified_nanoseconds),
                      static_cast<unsigned long long>(info->identity));
        const std::string etag = named == Validators::weak ? "W/" + std::string(tag) : std::string(tag);
        const std::string last_modified = http_date(static_cast<std::time_t>(info->modified_seconds));
        if (named == Validators::strong || named == Validators::weak) response.set_header("ETag", etag);
        if (named == Validators::repeated_etag) {
            // set_header adds a field and does not replace one of the same name, so the answer
            // carries the tag twice.
            response.set_header("ETag", etag);
            response.set_header("ETag", etag);
        }
        if (named != Validators::none) response.set_header("Last-Modified", last_modified);
        response.set_header("Accept-Ranges", "bytes");
        if (fault == Fault::many_headers) {
            // 1024 fields of 1000 characters make about 1 MB of headers in lines of ordinary
            // length; the fault below puts 1 MiB into a single line instead.
            for (int i = 0; i < 1024; ++i) response.set_header("X-Filler-" + std::to_string(i), std::string(1000, 'f'));
        }
        if (fault == Fault::long_header_line) response.set_header("X-Filler", std::string(1 << 20, 'f'));

        // Range, unless If-Range names another copy: an entity tag must match
        // strongly, a date must be the exact Last-Modified text.
        ByteRange range;
        if (request.has_header("Range") && range_support) {
            const std::string condition = request.get_header_value("If-Range");
            bool same_copy = true;
            if (request.has_header("If-Range")) {
                // A tag starts with a quote or W/, and anything else is taken as a date. In weak
                // mode no tag matches, not even the one just sent. When the condition fails, the
                // range stays whole and the client gets the entire file with status 200.
                if (condition.rfind("W/", 0) == 0 || condition.rfind("\"", 0) == 0) {
                    same_copy = named == Validators::strong && condition == etag;
                } else {
                    same_copy = named != Validators::none && condition == last_modified;
                }
            }
            if (same_copy) range = resolve_range(request.get_header_value("Range"), size);
        }
        // Dropping the range here makes the rest answer as if none had been asked: status 200 and
        // the full body.
        if (range.kind != ByteRange::Kind::whole && fault == Fault::ignore_range) range = {};
        // The range is applied to the encoded bytes, not to the file. If the file encodes to 500
        // bytes, "bytes=200-" gets 206 with "bytes 200-499/500". The part runs to the encoded end
        // whatever last was asked, and a first byte past that end gets the whole encoded body with
        // 200.
        if (fault == Fault::gzip_encoded || fault == Fault::deflate_encoded) {
            const bool gzip = fault == Fault::gzip_encoded;
            std::ifstream whole(file, std::ios::binary);
            const std::string body = encoded(std::string(std::istreambuf_iterator<char>(whole), {}), gzip);
            response.set_header("Content-Encoding", gzip ? "gzip" : "deflate");
            std::size_t from = 0;
            std::size_t count = body.size();
            response.status = 200;
            if (range.kind == ByteRange::Kind::part && range.first < body.size()) {
                from = range.first;
                count = body.size() - from;
                response.status = 206;
                response.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                         std::to_string(body.size() - 1) + "/" +
                                                         std::to_string(body.size()));
            }
            response.set_content(body.substr(from, count), "application/octet-stream");
            answered(index, response, from);
            return;
        }
        // A request without a range gets the first half as a 206: for 10 bytes, 0 to 4. The size
        // must be above 1, or size / 2 - 1 would wrap.
        if (range.kind == ByteRange::Kind::whole && fault == Fault::unasked_part && size > 1)
            range = {ByteRange::Kind::part, 0, size / 2 - 1};
        // Any range, even one the file could satisfy, becomes a 416.
        if (range.kind != ByteRange::Kind::whole && fault == Fault::refuse_range)
            range.kind = ByteRange::Kind::unsatisfiable;
        if (range.kind == ByteRange::Kind::unsatisfiable) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(size));
            response.set_content("Range Not Satisfiable\n", "text/plain");
            answered(index, response);
            return;
        }

        std::size_t first = 0;
        std::size_t length = size;
        std::string content_type = "application/octet-stream";
        std::string part_head;  // multipart: the text before and after the part
        std::string part_tail;
        if (range.kind == ByteRange::Kind::part) {
            first = range.first;
            // The part begins one byte early, and its header says so: asked for 100 to 199, the
            // answer is 101 bytes marked 99-199. At 0 there is no earlier byte, and the unsigned
            // first would wrap.
            if (fault == Fault::shift_range && first > 0) --first;
            length = range.last - first + 1;
            const std::string span = std::to_string(first) + "-" + std::to_string(range.last);
            // The false total is ten times 2^64, so it does not fit an unsigned 64-bit number.
            const std::string total =
                fault == Fault::overflow_range ? "184467440737095516160" : std::to_string(size);
            response.status = 206;
            if (fault == Fault::multipart_range) {
                content_type = "multipart/byteranges; boundary=kelvo-part";
                part_head = "--kelvo-part\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
                            span + "/" + total + "\r\n\r\n";
                part_tail = "\r\n--kelvo-part--\r\n";
            } else {
                response.set_header("Content-Range", "bytes " + span + "/" + total);
            }
        } else {
            response.status = 200;
        }
        answered(index, response, first);

        // Faulty answers end about half way through the body, a cut one where it was told.
        const bool body_fault = fault == Fault::break_body || fault == Fault::stall || fault == Fault::short_body;
        // A cut is taken only here, so requests that ended earlier, such as a 404, a 416 or an
        // encoded answer, leave it in the queue for the next one.
        const std::optional<std::size_t> cut = take_cut(path);
        // For a length of 1000, a cut of 300 gives 300, a cut of 5000 gives 1000, and a body fault
        // without a cut gives 500.
        const std::size_t limit = cut ? std::min(*cut, length) : body_fault ? length / 2 : length;
        // These answers announce no length, so a body that ends early looks complete on the wire.
        // break_body and stall alone keep the length, and the client can see that bytes are
        // missing.
        const bool without_length =
            fault == Fault::short_body || fault == Fault::close_delimited || cut || close_delimited;
        const std::size_t answer_length = part_head.size() + length + part_tail.size();
        auto buffer = std::make_shared<std::vector<char>>(chunk_size);
        // The library calls this after handle has returned, once for each piece, so everything is
        // captured by value and the stream, buffer and count are shared pointers. The offset runs
        // over head, file part and tail as one body. Returning false breaks off the connection.
        const auto send = [this, path, index, fault, first, length, limit, part_head, part_tail, input, buffer,
                           busy](std::size_t offset, httplib::DataSink& sink) {
            if (offset < part_head.size())
                return sink.write(part_head.data() + offset, part_head.size() - offset);
            const std::size_t at = offset - part_head.size();  // within the file's part
            if (at >= length)
                return sink.write(part_tail.data() + (at - length), part_tail.size() - (at - length));
            if (at >= limit) {
                if (fault == Fault::stall) stall();
                return false;  // closes the connection in the middle of the body
            }
            if (fault == Fault::trickle) {
                std::unique_lock lock(mutex);
                if (wake.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopping; })) return false;
            }
            // A paced body goes out in pieces of about a twentieth of a second.
            const std::size_t rate = body_rate;
            // A twentieth of the rate is 50000 bytes at 1000000 a second. The clamp keeps a rate
            // below 20 from giving empty pieces and a high rate from overrunning the buffer. A
            // trickle sends 4 KiB after each 50 ms wait.
            const std::size_t piece = fault == Fault::trickle ? trickle_size
                                      : rate == 0             ? chunk_size
                                                              : std::clamp<std::size_t>(rate / 20, 1, chunk_size);
            // at is below limit here, so n is at least 1 and no piece crosses the point where the
            // body has to stop.
            const std::size_t n = std::min(piece, limit - at);
            if (!pace(n)) return false;
            input->seekg(static_cast<std::streamoff>(first + at));
            input->read(buffer->data(), static_cast<std::streamsize>(n));
            // The length was fixed from the stamp; if the file has become shorter since, the
            // answer breaks off rather than send bytes it did not read.
            if (static_cast<std::size_t>(input->gcount()) != n) return false;
            // This comes before the write, because the client may send its next request as soon as
            // the last bytes arrive. Bodies that stop at an earlier limit are counted out when the
            // closure goes.
            if (at + n == length) busy->finish();
            if (!sink.write(buffer->data(), n)) return false;
            {
                // Noted only after the write succeeded. sent counts bytes of the file, without
                // multipart text or excess bytes.
                std::lock_guard lock(mutex);
                started.insert(path);
                requests[index].sent += n;
            }
            if (fault == Fault::overlong_body && at + n == length) {
                // Long enough for the client to take the answer as complete and
                // ask its next question over this connection.
                std::unique_lock lock(mutex);
                wake.wait_for(lock, std::chrono::seconds(1), [this] { return stopping; });
                lock.unlock();
                static constexpr std::string_view excess = "EXCESS BYTES PAST THE LENGTH\r\n";
                sink.write(excess.data(), excess.size());
            }
            return true;
        };
        if (without_length) {
            // No length: the body ends where the connection closes.
            response.set_content_provider(content_type, [send, limit](std::size_t offset, httplib::DataSink& sink) {
                // Reaching the limit is reported as a normal end through done(), so send's own
                // check of the limit, which breaks off, serves the answers with a length.
                if (offset < limit) return send(offset, sink);
                sink.done();
                return true;
            });
        } else {
            response.set_content_provider(answer_length, content_type,
                                          [send](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              return send(offset, sink);
                                          });
        }
    }
};

PatchServer::PatchServer(std::filesystem::path root, int port) : PatchServer(std::move(root), port, nullptr) {}

PatchServer::PatchServer(std::filesystem::path root, const TlsIdentity& tls)
    : PatchServer(std::move(root), 0, &tls) {}

// The other constructors end up here; a null tls means plain HTTP, and port 0 any free port. A
// failure throws before the thread is started, so no running thread is left behind.
PatchServer::PatchServer(std::filesystem::path root, int port, const TlsIdentity* tls)
    : state_(std::make_shared<State>()), scheme_(tls != nullptr ? "https" : "http") {
    State& state = *state_;
    state.root = std::move(root);
    if (tls != nullptr) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
        auto secure = std::make_unique<httplib::SSLServer>(tls->certificate.c_str(), tls->key.c_str());
        if (!secure->is_valid()) throw std::runtime_error("patch server: cannot use the certificate " + tls->certificate.string());
        state.server = std::move(secure);
#else
        throw std::runtime_error("patch server: this build has no TLS");
#endif
    } else {
        state.server = std::make_unique<httplib::Server>();
    }
    state.server->set_keep_alive_max_count(1000);
    // A thread per connection: a client with 16 connections at once (jobs=16)
    // must not wait for idle ones to time out, however few cores there are.
    state.server->new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Short, so stopping the server never waits long for idle clients.
    state.server->set_keep_alive_timeout(1);
    // The handler refers to the state without owning it. That holds because the state lives on the
    // heap and the destructor joins the listening thread before releasing it.
    state.server->Get(".*", [&state](const httplib::Request& request, httplib::Response& response) {
        state.handle(request, response);
    });
    if (port > 0) {
        if (!state.server->bind_to_port("127.0.0.1", port)) {
            throw std::runtime_error("patch server: cannot bind 127.0.0.1:" + std::to_string(port));
        }
        state.port = port;
    } else {
        // Binding is separate from listening, so the port is known, and a failure reported, on the
        // caller's thread.
        state.port = state.server->bind_to_any_port("127.0.0.1");
        if (state.port <= 0) throw std::runtime_error("patch server: cannot bind a port on 127.0.0.1");
    }
    state.thread = std::thread([&state] { state.server->listen_after_bind(); });
    // stop() does nothing before the loop runs, so wait for it to run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!state.server->is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

PatchServer::~PatchServer() {
    {
        // stopping is set under the mutex, so an answer that has just checked it and is about to
        // sleep cannot miss the wake-up. Waking comes before stop and join; otherwise the join
        // could wait for a stalled answer until its longest stall is over.
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    state_->server->stop();
    if (state_->thread.joinable()) state_->thread.join();
}

int PatchServer::port() const { return state_->port; }

std::string PatchServer::host() const { return "127.0.0.1:" + std::to_string(state_->port); }

std::string PatchServer::base_address() const { return scheme_ + "://" + host(); }

const std::filesystem::path& PatchServer::root() const { return state_->root; }

void PatchServer::add_fault(const std::string& url_path, Fault fault, int times) {
    std::lock_guard lock(state_->mutex);
    // Appends behind faults already waiting for the path; a count of 0 or less adds none.
    auto& queue = state_->faults[url_path];
    for (int i = 0; i < times; ++i) queue.push_back(fault);
}

void PatchServer::add_cut(const std::string& url_path, std::size_t bytes, int times) {
    std::lock_guard lock(state_->mutex);
    // Cuts have their own queues and are not counted as faults met, so one request can take both a
    // cut and a fault.
    auto& queue = state_->cuts[url_path];
    for (int i = 0; i < times; ++i) queue.push_back(bytes);
}

void PatchServer::set_fault_mix(const FaultMix& mix) {
    std::lock_guard lock(state_->mutex);
    state_->mix = mix;
    // Seeding again restarts the sequence, so the same seed with requests in the same order draws
    // the same faults.
    state_->draws.seed(mix.seed);
}

std::size_t PatchServer::faults_met() const {
    std::lock_guard lock(state_->mutex);
    return state_->faults_met;
}

void PatchServer::set_range_support(bool on) { state_->range_support = on; }

void PatchServer::set_close_delimited(bool on) { state_->close_delimited = on; }

void PatchServer::add_redirect(const std::string& from_path, const std::string& to_location) {
    std::lock_guard lock(state_->mutex);
    // A second redirect for the same path replaces the first.
    state_->redirects[from_path] = to_location;
}

void PatchServer::set_validators(Validators validators) {
    std::lock_guard lock(state_->mutex);
    state_->validators = validators;
}

std::vector<std::string> PatchServer::requests() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> paths;
    for (const auto& seen : state_->requests) paths.push_back(seen.path);
    return paths;
}

std::vector<RequestSeen> PatchServer::requests_seen() const {
    std::lock_guard lock(state_->mutex);
    // Returns a copy, so the caller can look through it while further requests are logged.
    return state_->requests;
}

void PatchServer::clear_requests() {
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
    state_->started.clear();
    state_->client_ports.clear();
    // Requests still being answered go on counting, so the most starts again from their number and
    // not from 0. Waiting faults, cuts and redirects stay, as does the count of faults met.
    state_->most_answering = state_->answering;
}

int PatchServer::most_requests_at_once() const {
    std::lock_guard lock(state_->mutex);
    return state_->most_answering;
}

int PatchServer::request_count(const std::string& url_path) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(std::count_if(state_->requests.begin(), state_->requests.end(),
                                          [&](const RequestSeen& seen) { return seen.path == url_path; }));
}

bool PatchServer::body_started(const std::string& url_path) const {
    std::lock_guard lock(state_->mutex);
    // Only streamed pieces of a file mark a path, so error pages, encoded answers and empty files
    // leave this false.
    return state_->started.count(url_path) != 0;
}

int PatchServer::connection_count() const {
    std::lock_guard lock(state_->mutex);
    // Requests over one kept-alive connection share the client's port and count once. After
    // clear_requests, a connection still open counts again with its next request.
    return static_cast<int>(state_->client_ports.size());
}

void PatchServer::set_logging(bool on) { state_->logging = on; }

// The rate is read anew for each piece, so a change also takes effect in the middle of a body.
void PatchServer::set_body_rate(std::size_t bytes_per_second) { state_->body_rate = bytes_per_second; }

void PatchServer::set_soft_not_found(bool on) { state_->soft_not_found = on; }

}  // namespace kelvo::testing
