#include "addressing/catalogue.hpp"

#include <array>
#include <stdexcept>
#include <system_error>

#include "addressing/addresses.hpp"
#include "platform/display_path.hpp"
#include "platform/xml_reader.hpp"

namespace kelvo::addressing {

namespace {

// The file types in the order of their fields in a record.
constexpr std::array<const char*, 5> file_types = {"main", "client", "en_us", "de_de", "fr_fr"};

std::string failure(const std::filesystem::path& folder, const std::string& what) {
    return std::string("cannot load the version catalogue \"") + catalogue_file_name + "\" from the folder \"" +
           platform::display_folder(folder) + "\": " + what;
}

struct MissingAttribute {
    std::uint64_t line;
    std::string attribute;
};

std::string read_attribute(const platform::XmlElementStart& element, const std::string& name) {
    const auto* attribute = element.find(name);
    if (attribute == nullptr) throw MissingAttribute{element.line, name};
    return std::string(attribute->value);
}

}  // namespace

Catalogue load_catalogue(const std::filesystem::path& folder) {
    std::array<std::string, 5> id_attributes;
    for (std::size_t i = 0; i < file_types.size(); ++i) id_attributes[i] = catalogue_attribute(file_types[i]);

    Catalogue catalogue;
    try {
        platform::parse_xml_file(folder / catalogue_file_name, [&](const platform::XmlElementStart& element) {
            if (element.name != "patch") return;
            CatalogueRecord record;
            record.version = read_attribute(element, "version");
            record.date = read_attribute(element, "date");
            record.main = read_attribute(element, id_attributes[0]);
            record.client = read_attribute(element, id_attributes[1]);
            record.en_us = read_attribute(element, id_attributes[2]);
            record.de_de = read_attribute(element, id_attributes[3]);
            record.fr_fr = read_attribute(element, id_attributes[4]);
            catalogue.push_back(std::move(record));
        });
    } catch (const MissingAttribute& missing) {
        throw std::runtime_error(failure(folder, "the \"patch\" element at line " + std::to_string(missing.line) +
                                                     " lacks the attribute \"" + missing.attribute + "\""));
    } catch (const platform::XmlFileError& error) {
        throw std::runtime_error(failure(folder, error.reason));
    } catch (const platform::XmlSyntaxError& error) {
        throw std::runtime_error(failure(folder, "not well-formed XML at line " + std::to_string(error.line) +
                                                     ", column " + std::to_string(error.column) + ": " +
                                                     error.message));
    }
    return catalogue;
}

const CatalogueRecord* find_by_version_number(const Catalogue& catalogue, std::string_view version_text) {
    for (const auto& record : catalogue)
        if (record.version == version_text) return &record;
    return nullptr;
}

const std::string& version_id_for(const CatalogueRecord& record, std::string_view file_type) {
    if (file_type == "main") return record.main;
    if (file_type == "client") return record.client;
    if (file_type == "en_us") return record.en_us;
    if (file_type == "de_de") return record.de_de;
    if (file_type == "fr_fr") return record.fr_fr;
    throw std::invalid_argument("no version ID for the file type \"" + std::string(file_type) + "\"");
}

}  // namespace kelvo::addressing
