/*
 * Hands a document held in memory to expat and passes each start tag on to the caller's callback.
 * Both entry points build a Parser for one document and make a single, final feed. During
 * XML_Parse expat calls on_start_element, which refills the one element kept in ParseState and
 * invokes the callback. A callback's exception travels back through the same ParseState, where
 * feed looks before it reads expat's own status.
 */
#include "formats/xml_reader.hpp"

#include <expat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>

#include "formats/data_file_reader.hpp"
#include "platform/path_text.hpp"
#include "storage/file_problems.hpp"

namespace kelvo::formats {

namespace {

// XML_Parser is itself a pointer type, hence the remove_pointer in the handle below. unique_ptr
// does not call the deleter for null, so a failed creation frees nothing.
struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserHandle = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

struct ParseState {
    XML_Parser parser = nullptr;
    const XmlStartCallback* on_start = nullptr;
    // An exception must not unwind through expat's C frames: it is parked
    // here, the parser is stopped, and it is rethrown once expat has returned.
    std::exception_ptr failure;
    // Reused from tag to tag, so the attribute list keeps its storage.
    XmlElementStart element;
};

void XMLCALL on_start_element(void* user_data, const XML_Char* name, const XML_Char** attributes) {
    auto& state = *static_cast<ParseState*>(user_data);
    // Expat may still deliver some events after it is stopped. Returning here keeps the first
    // exception and spares the callback further calls.
    if (state.failure) return;
    try {
        state.element.name = name;
        state.element.line = XML_GetCurrentLineNumber(state.parser);
        state.element.attributes.clear();
        // Expat lists names and values in turn, ended by a null: x="1" y="2" arrives as x, 1, y,
        // 2, null.
        for (const XML_Char** a = attributes; a[0] != nullptr; a += 2)
            state.element.attributes.push_back({a[0], a[1]});
        (*state.on_start)(state.element);
    } catch (...) {
        state.failure = std::current_exception();
        // XML_FALSE makes the stop final, not a pause that could be resumed.
        XML_StopParser(state.parser, XML_FALSE);
    }
}

// Must stay where it was constructed: expat holds the address of state_, so a moved object would
// leave it with a stale one. The callback is held by address too and must outlive the parser.
class Parser {
public:
    Parser(std::string name, const XmlStartCallback& on_start) : name_(std::move(name)) {
        handle_.reset(XML_ParserCreate(nullptr));
        if (!handle_) throw std::runtime_error(name_ + ": cannot create the XML parser (out of memory)");
        state_.parser = handle_.get();
        state_.on_start = &on_start;
        XML_SetUserData(handle_.get(), &state_);
        XML_SetStartElementHandler(handle_.get(), on_start_element);
        // An external DTD is named, not read, as by any non-validating parser.
        XML_SetParamEntityParsing(handle_.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    }

    void feed(const char* data, std::size_t size, bool is_final) {
        // Feed in slices that fit expat's int length, whatever the caller hands in.
        constexpr std::size_t max_slice = 1 << 30;
        // The body runs once even for size 0, so that an empty document still gets its final call
        // and expat can report that it has no element.
        do {
            const std::size_t slice = size < max_slice ? size : max_slice;
            // Only the slice that uses up the data is final: 2.5 GiB goes in as 1, 1 and 0.5 GiB,
            // and the third carries the flag.
            const bool last = is_final && slice == size;
            const XML_Status status = XML_Parse(handle_.get(), data, static_cast<int>(slice), last);
            // Comes before the status check, because a stopped parser also reports an error, and
            // the callback's exception would be replaced by a syntax error.
            if (state_.failure) std::rethrow_exception(state_.failure);
            if (status != XML_STATUS_OK) {
                XML_Parser p = handle_.get();
                const XML_Error code = XML_GetErrorCode(p);
                const std::string message = XML_ErrorString(code);
                // Expat counts columns from 0, the error text from 1.
                throw XmlSyntaxError(name_, XML_GetCurrentLineNumber(p), XML_GetCurrentColumnNumber(p) + 1,
                                     message);
            }
            data += slice;
            size -= slice;
        } while (size > 0);
    }

private:
    std::string name_;
    ParserHandle handle_;
    ParseState state_;
};

}  // namespace

XmlSyntaxError::XmlSyntaxError(const std::string& path_text, std::uint64_t line_, std::uint64_t column_,
                               const std::string& message_)
    : std::runtime_error(path_text + ": line " + std::to_string(line_) + ", column " + std::to_string(column_) +
                         ": " + message_),
      line(line_),
      column(column_),
      message(message_) {}

// The pointer leads into this element's own list, so it lasts no longer than the callback. Expat
// refuses a tag that repeats an attribute, so at most one can match.
const XmlAttribute* XmlElementStart::find(std::string_view attribute_name) const {
    for (const auto& attribute : attributes)
        if (attribute.name == attribute_name) return &attribute;
    return nullptr;
}

void parse_xml_text(std::string_view document, const std::string& name, const XmlStartCallback& on_start) {
    Parser parser(name, on_start);
    parser.feed(document.data(), document.size(), true);
}

void parse_xml_file(const std::filesystem::path& path, const XmlStartCallback& on_start) {
    const std::string name = platform::utf8_of(path);
    std::string document;
    try {
        document = read_data_file(path);
    } catch (const DataFileProblem& problem) {
        // The problem's text has no path, so it is added here, in the same form that syntax errors
        // use.
        throw XmlFileError(name, problem.what());
    }
    // One feed of the whole document: expat scans a token that spans many
    // chunks again with every chunk, which grows with the square of its length.
    Parser parser(name, on_start);
    parser.feed(document.data(), document.size(), true);
}

}  // namespace kelvo::formats
