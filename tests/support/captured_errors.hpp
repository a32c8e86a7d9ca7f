// What an in-process test reads of the error stream: the errors a window or
// an action reports go to std::cerr.
#pragma once

#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

namespace kelvo::testing {

// Collects what is written to std::cerr while it lives.
class CapturedErrors {
public:
    CapturedErrors() : saved_(std::cerr.rdbuf(buffer_.rdbuf())) {}
    ~CapturedErrors() { std::cerr.rdbuf(saved_); }
    CapturedErrors(const CapturedErrors&) = delete;
    CapturedErrors& operator=(const CapturedErrors&) = delete;
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* saved_;
};

// The program's one-line error report: "kelvo-patch: error: ..." and a newline.
inline bool is_one_error_line(const std::string& text) {
    return text.rfind("kelvo-patch: error: ", 0) == 0 && text.find('\n') == text.size() - 1;
}

}  // namespace kelvo::testing
