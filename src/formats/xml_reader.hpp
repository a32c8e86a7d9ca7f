// A streaming XML reader over expat: reports the start of every element in
// document order, with its name, line and attributes (character and entity
// references already resolved). External entities and external DTDs are
// never loaded, and expat's guard against entity-expansion bombs stays on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::formats {

struct XmlAttribute {
    std::string_view name;
    std::string_view value;
};

// Valid only during the callback: the views point into the parser's buffers.
struct XmlElementStart {
    std::string_view name;
    std::uint64_t line = 0;  // line of the start tag, counted from 1
    std::vector<XmlAttribute> attributes;

    // The attribute of that name, or nullptr when the element lacks it.
    const XmlAttribute* find(std::string_view attribute_name) const;
};

using XmlStartCallback = std::function<void(const XmlElementStart&)>;

// The file cannot be opened or read. what() is "{path}: {reason}".
struct XmlFileError : std::runtime_error {
    XmlFileError(const std::string& path_text, const std::string& reason_)
        : std::runtime_error(path_text + ": " + reason_), reason(reason_) {}
    std::string reason;  // e.g. "the file is missing", "cannot be opened: Permission denied",
                         // "cannot be read: it is larger than 16 MiB"
};

// The document is not well formed (or is refused, e.g. as an entity bomb).
// what() is "{path}: line {line}, column {column}: {message}".
struct XmlSyntaxError : std::runtime_error {
    XmlSyntaxError(const std::string& path_text, std::uint64_t line_, std::uint64_t column_,
                   const std::string& message_);
    std::uint64_t line;
    std::uint64_t column;  // counted from 1
    std::string message;   // expat's description
};

// Reads the file whole (refused, as an XmlFileError, when it is not a
// regular file or is larger than formats::longest_data_file) and calls
// on_start for each element start, an element before its descendants. An exception thrown by on_start stops the
// parse and passes to the caller unchanged.
void parse_xml_file(const std::filesystem::path& path, const XmlStartCallback& on_start);

// The same over a document held in memory (name is used in error texts).
void parse_xml_text(std::string_view document, const std::string& name, const XmlStartCallback& on_start);

}  // namespace kelvo::formats
