// patches.xml: the version catalogue, read with the streaming XML reader.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "actions/data_files.hpp"
#include "addressing/addresses.hpp"
#include "formats/xml_reader.hpp"
#include "storage/display_path.hpp"

namespace kelvo::actions {

namespace {

// Gives each load error the same start, naming the file and its folder, so the callers add only
// the cause.
std::string failure(const std::filesystem::path& folder, const std::string& what) {
    return std::string("cannot load the version catalogue \"") + catalogue_file_name + "\" from the folder \"" +
           storage::display_folder(folder) + "\": " + what;
}

// Carries a missing attribute out of the parse callback to load_catalogue, which knows the folder
// and can build the full message.
struct MissingAttribute {
    std::uint64_t line;
    std::string attribute;
};

// Only an absent attribute throws; one that is present but empty comes back as an empty string.
std::string read_attribute(const formats::XmlElementStart& element, const std::string& name) {
    const auto* attribute = element.find(name);
    if (attribute == nullptr) throw MissingAttribute{element.line, name};
    return std::string(attribute->value);
}

}  // namespace

// Records keep the order of the file. The load is all or nothing: the first fault ends it with
// std::runtime_error, and no partial catalogue is returned. A well-formed file without patch
// elements gives an empty one.
addressing::Catalogue load_catalogue(const std::filesystem::path& folder) {
    // Each file type's ID is the attribute named after its Live product.
    std::array<std::string, addressing::file_types.size()> id_attributes;
    // Index i means the same file type here, in file_types and in version_ids, so the three must
    // stay in step. The names are worked out once, before the parse, and not again for each
    // element.
    for (std::size_t i = 0; i < id_attributes.size(); ++i)
        id_attributes[i] = addressing::catalogue_attribute(addressing::file_types[i].text);

    addressing::Catalogue catalogue;
    try {
        formats::parse_xml_file(folder / catalogue_file_name, [&](const formats::XmlElementStart& element) {
            // Elements of other names, the root among them, are passed over without an error.
            if (element.name != "patch") return;
            addressing::CatalogueRecord record;
            record.version = read_attribute(element, "version");
            record.date = read_attribute(element, "date");
            // A patch must carry an ID for each file type; a single one missing fails the whole
            // load.
            for (std::size_t i = 0; i < id_attributes.size(); ++i)
                record.version_ids[i] = read_attribute(element, id_attributes[i]);
            catalogue.push_back(std::move(record));
        });
    } catch (const MissingAttribute& missing) {
        // The line is that of the element, noted when the attribute was looked up.
        throw std::runtime_error(failure(folder, "the \"patch\" element at line " + std::to_string(missing.line) +
                                                     " lacks the attribute \"" + missing.attribute + "\""));
    } catch (const formats::XmlFileError& error) {
        throw std::runtime_error(failure(folder, error.reason));
    } catch (const formats::XmlSyntaxError& error) {
        throw std::runtime_error(failure(folder, "not well-formed XML at line " + std::to_string(error.line) +
                                                     ", column " + std::to_string(error.column) + ": " +
                                                     error.message));
    }
    return catalogue;
}

}  // namespace kelvo::actions
