// The values a user chooses among: channels, file types and patch variants.
// Every front end, the settings file, the products and the choice of archive
// fetcher read them from these tables, so a new channel or file type is one
// new row. Pure data and lookups; no state, no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::addressing {

// Which family of archive fetchers serves a channel, and how its products are named.
enum class ChannelGroup { live, pts, movies, test_environment };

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
// Whether a channel's text names a channel of that group.
bool is_in_group(std::string_view channel, ChannelGroup group);

// The first channel of a group (live, pts and movies have one each, and
// each its own archive fetchers). Throws std::logic_error for an empty group.
const Channel& first_channel_of(ChannelGroup group);

// The row index of a file type, for the tables indexed by file type; file_types.size() for none.
std::size_t file_type_index(std::string_view text);

}  // namespace kelvo::addressing
