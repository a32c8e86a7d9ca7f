/*
 * Looks up version IDs in a loaded catalogue: a linear scan finds the record, then the file type's
 * row in file_types indexes its version_ids.
 */
#include "addressing/catalogue.hpp"

#include <stdexcept>

namespace kelvo::addressing {

// The pointer aims into the caller's vector, so changing or destroying that vector invalidates it.
const CatalogueRecord* find_by_version_number(const Catalogue& catalogue, std::string_view version_text) {
    for (const auto& record : catalogue)
        if (record.version == version_text) return &record;
    return nullptr;
}

const std::string& version_id_for(const CatalogueRecord& record, std::string_view file_type) {
    const std::size_t index = file_type_index(file_type);
    if (index == file_types.size())
        throw std::invalid_argument("no version ID for the file type \"" + std::string(file_type) + "\"");
    return record.version_ids[index];
}

}  // namespace kelvo::addressing
