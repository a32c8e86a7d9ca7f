/*
 * Answers questions about the constant tables by scanning them in row order, so the first match
 * wins. The plain finders return nullptr for no match, and channel_named turns that into an
 * exception. Results are references or pointers to the table rows themselves, which live as long
 * as the program.
 */
#include "addressing/choices.hpp"

#include <stdexcept>

namespace kelvo::addressing {

namespace {

// The key is a pointer to member, so one loop serves both the word and the text columns. Iterating
// by reference matters: the address of a copy would dangle.
template <typename Row, std::size_t N, typename Key>
const Row* find_row(const std::array<Row, N>& rows, Key key, std::string_view value) {
    for (const Row& row : rows)
        if (row.*key == value) return &row;
    return nullptr;
}

}  // namespace

const Channel* find_channel(std::string_view text) { return find_row(channels, &Channel::text, text); }

const Channel* find_channel_word(std::string_view word) { return find_row(channels, &Channel::word, word); }

const FileType* find_file_type(std::string_view text) { return find_row(file_types, &FileType::text, text); }

const PatchVariant* find_patch_variant(std::string_view text) {
    return find_row(patch_variants, &PatchVariant::text, text);
}

const PatchVariant* find_patch_variant_word(std::string_view word) {
    return find_row(patch_variants, &PatchVariant::word, word);
}

std::string joined(const std::vector<std::string_view>& values, std::string_view separator) {
    std::string text;
    for (const std::string_view value : values) {
        // Tests the text built so far, not the position: "main" and "client" with "/" give
        // "main/client", while empty values at the front add no separator.
        if (!text.empty()) text += separator;
        text += value;
    }
    return text;
}

const Channel& channel_named(std::string_view text) {
    const Channel* row = find_channel(text);
    if (row == nullptr) throw std::invalid_argument("unknown channel \"" + std::string(text) + "\"");
    return *row;
}

const PatchVariant& patch_variant_named(std::string_view text) {
    const PatchVariant* row = find_patch_variant(text);
    if (row != nullptr) return *row;
    // An unknown text falls back to the first row that is not zero_to_y, here "XtoY", so
    // is_zero_to_y is false for it.
    for (const PatchVariant& step : patch_variants)
        if (!step.zero_to_y) return step;
    throw std::logic_error("no step variant in the table");
}

bool is_zero_to_y(std::string_view patch_variant) { return patch_variant_named(patch_variant).zero_to_y; }

const Channel& first_channel_of(ChannelGroup group) {
    for (const Channel& row : channels)
        if (row.group == group) return row;
    throw std::logic_error("no channel of this group in the table");
}

const Channel& catalogue_channel() {
    for (const Channel& row : channels)
        if (row.rules().takes_version_numbers) return row;
    throw std::logic_error("no channel takes version numbers");
}

std::size_t file_type_index(std::string_view text) {
    const FileType* row = find_file_type(text);
    // The row points into file_types itself, so the pointer difference is its index: "de_de" gives
    // 3.
    return row == nullptr ? file_types.size() : static_cast<std::size_t>(row - file_types.data());
}

}  // namespace kelvo::addressing
