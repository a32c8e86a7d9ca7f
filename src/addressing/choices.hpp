// The values a user chooses among: channels, file types and patch variants,
// and the rules each group of channels follows. Every front end, the
// settings file, the products, the archive fetch, the start messages and
// the version-number path read them from these tables, so a new channel or
// file type is one new row, and a new group of channels one row of
// channel_groups (and its two fetcher names). Pure data and lookups; no
// state, no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::addressing {

// Which family of archive fetchers serves a channel, and how its products are named.
enum class ChannelGroup { live, pts, movies, test_environment };

// What the start message of an archive fetch shows in brackets after "started!".
enum class StartNote {
    none,
    version_text,  // " ({version})": the version text as the caller passed it
    passed_span,   // " ({passed span})": the span text as the caller passed it
};

// How a group's messages read for one patch variant.
struct VariantWording {
    // "Download of {channel} {file type} version ..." rather than without the file type.
    bool start_names_file_type;
    StartNote start_note;
    // The language refusal prints its console line before it sets the
    // status line (else after); only for a group that needs a language.
    bool refusal_console_first;
    // "Download of Solidpkg {channel} {file type} version ..." for a version
    // ID rather than without the file type.
    bool solidpkg_names_file_type;
};

// The rules that the channels of a group share.
struct GroupRules {
    ChannelGroup group;
    // Whether the file type chooses the product: the client product for
    // "client", the channel's assets_prefix + file type for any other. Else
    // every file type names the client product.
    bool file_type_names_product;
    // Only a language file type names a product; any other is refused
    // ("Please select a language!").
    bool needs_language;
    // A dotted version number is taken, through the catalogue.
    bool takes_version_numbers;
    VariantWording xtoy;
    VariantWording zerotoy;

    const VariantWording& wording(bool zero_to_y) const { return zero_to_y ? zerotoy : xtoy; }
};

inline constexpr std::array<GroupRules, 4> channel_groups = {{
    // group, file type names the product, needs a language, version numbers,
    // {XtoY: start names the file type, start note, refusal console first, solid package names the file type},
    // {0toY: the same}
    {ChannelGroup::live, true, false, true,
     {true, StartNote::version_text, true, true},
     {true, StartNote::passed_span, true, true}},
    {ChannelGroup::pts, true, false, false,
     {true, StartNote::version_text, true, true},
     {true, StartNote::none, true, true}},
    {ChannelGroup::movies, true, true, false,
     {true, StartNote::none, true, true},
     {true, StartNote::none, false, false}},
    {ChannelGroup::test_environment, false, false, false,
     {false, StartNote::version_text, true, false},
     {true, StartNote::version_text, true, false}},
}};

// The row of a group. Throws std::logic_error for a group without one.
constexpr const GroupRules& group_rules(ChannelGroup group) {
    for (const GroupRules& row : channel_groups)
        if (row.group == group) return row;
    throw std::logic_error("no row for this channel group");
}

struct Channel {
    std::string_view word;               // the command-line word, e.g. "pts"
    std::string_view text;               // shown in the window, stored in settings.json: "PTS"
    std::string_view command_line_text;  // how the command line names it in its messages
    ChannelGroup group;
    bool saved;  // whether an action saves the selection for it
    // The products: assets_prefix + file type for a file type other than
    // client; the client product is retailclient_{client_environment}.
    std::string_view assets_prefix;
    std::string_view client_environment;

    bool is_test_environment() const { return group == ChannelGroup::test_environment; }
    const GroupRules& rules() const { return group_rules(group); }
};

// In the window's menu order, the test environments last.
inline constexpr std::array<Channel, 7> channels = {{
    {"live", "Live", "live", ChannelGroup::live, true, "assets_kelvo_", "kelvo"},
    {"pts", "PTS", "PTS", ChannelGroup::pts, true, "assets_kelvo_test_", "publictest"},
    {"movies", "movies", "movies", ChannelGroup::movies, true, "movies_", ""},
    {"liveqatest", "liveqatest", "liveqatest", ChannelGroup::test_environment, false, "", "liveqatest"},
    {"betatest", "betatest", "betatest", ChannelGroup::test_environment, false, "", "betatest"},
    {"cstraining", "cstraining", "cstraining", ChannelGroup::test_environment, false, "", "cstraining"},
    {"liveeptest", "liveeptest", "liveeptest", ChannelGroup::test_environment, false, "", "liveeptest"},
}};

struct FileType {
    std::string_view text;  // the same on the command line (after "ft="), in the window and in settings.json
    bool is_language;       // movies have only these
    bool is_client;         // names the channel's client product
};

// In the window's menu order; a catalogue record holds one version ID per row, in this order.
inline constexpr std::array<FileType, 5> file_types = {{
    {"main", false, false},
    {"client", false, true},
    {"en_us", true, false},
    {"de_de", true, false},
    {"fr_fr", true, false},
}};

struct PatchVariant {
    std::string_view word;  // after "pv=" on the command line (matched in lower case)
    std::string_view text;  // shown in the window, stored in settings.json
    bool zero_to_y;         // the full patch "0to{Y}" rather than the step "{Y-1}to{Y}"
};

inline constexpr std::array<PatchVariant, 2> patch_variants = {{
    {"xtoy", "XtoY", false},
    {"0toy", "0toY", true},
}};

// One column of a table, from the rows that pass `keep`, in table order.
template <typename Row, std::size_t N, typename Keep>
std::vector<std::string_view> column(const std::array<Row, N>& rows, std::string_view Row::*field, Keep keep) {
    std::vector<std::string_view> values;
    for (const Row& row : rows)
        if (keep(row)) values.push_back(row.*field);
    return values;
}
template <typename Row, std::size_t N>
std::vector<std::string_view> column(const std::array<Row, N>& rows, std::string_view Row::*field) {
    return column(rows, field, [](const Row&) { return true; });
}

// The values with the separator between them.
std::string joined(const std::vector<std::string_view>& values, std::string_view separator);

// Lookups by the exact text (case matters) or command-line word; nullptr for none.
const Channel* find_channel(std::string_view text);
const Channel* find_channel_word(std::string_view word);
const FileType* find_file_type(std::string_view text);
const PatchVariant* find_patch_variant(std::string_view text);
const PatchVariant* find_patch_variant_word(std::string_view word);

// The channel a text names. Throws std::invalid_argument ("unknown channel")
// for a text that names none.
const Channel& channel_named(std::string_view text);
// The patch variant a text names; any other text is the step "{Y-1}to{Y}".
const PatchVariant& patch_variant_named(std::string_view text);
// Whether a patch variant's text names the full patch "0to{Y}".
bool is_zero_to_y(std::string_view patch_variant);

// The first channel of a group, which the group's two archive fetcher names
// fetch for. Throws std::logic_error for an empty group.
const Channel& first_channel_of(ChannelGroup group);

// The channel whose products the catalogue lists by version number: the
// first whose group takes version numbers. Throws std::logic_error for none.
const Channel& catalogue_channel();

// The row index of a file type, for the tables indexed by file type; file_types.size() for none.
std::size_t file_type_index(std::string_view text);

}  // namespace kelvo::addressing
