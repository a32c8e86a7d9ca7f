// The version catalogue: for each dotted version number of the Live channel,
// its release date and the version IDs of the Live products, one per file
// type. The records and their lookups only; reading patches.xml is the
// working folder's business (actions/data_files.hpp). Read-only once loaded.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "addressing/choices.hpp"

namespace kelvo::addressing {

struct CatalogueRecord {
    std::string version, date;
    // In the order of the file-type table.
    std::array<std::string, file_types.size()> version_ids;
};
using Catalogue = std::vector<CatalogueRecord>;

// First record in document order whose version equals the text exactly; nullptr if none.
const CatalogueRecord* find_by_version_number(const Catalogue& catalogue, std::string_view version_text);

// The version ID text of a record for a file type (main, client, en_us,
// de_de, fr_fr). Throws std::invalid_argument for any other file type.
const std::string& version_id_for(const CatalogueRecord& record, std::string_view file_type);

}  // namespace kelvo::addressing
