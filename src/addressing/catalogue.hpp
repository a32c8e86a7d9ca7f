// The version catalogue: for each dotted version number of the Live channel,
// its release date and the version IDs of the five Live products, read from
// patches.xml. Loaded once at window start and read-only afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::addressing {

struct CatalogueRecord {
    std::string version, date, main, client, en_us, de_de, fr_fr;
};
using Catalogue = std::vector<CatalogueRecord>;

inline constexpr const char* catalogue_file_name = "patches.xml";

// Reads "{folder}/patches.xml": every element named "patch", at any depth
// and the root too, is one record, in document order. Throws
// std::runtime_error whose message names the file, the folder searched and
// what was wrong (missing, unreadable, not well-formed at line N: ..., the
// `patch` element at line N lacks the attribute "date").
Catalogue load_catalogue(const std::filesystem::path& folder = ".");

// First record in document order whose version equals the text exactly; nullptr if none.
const CatalogueRecord* find_by_version_number(const Catalogue& catalogue, std::string_view version_text);

// The version ID text of a record for a file type (main, client, en_us,
// de_de, fr_fr). Throws std::invalid_argument for any other file type.
const std::string& version_id_for(const CatalogueRecord& record, std::string_view file_type);

}  // namespace kelvo::addressing
