// settings.json and devmode.json.
#include "actions/data_files.hpp"

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "addressing/addresses.hpp"
#include "addressing/choices.hpp"
#include "formats/data_file_reader.hpp"
#include "formats/json_writer.hpp"
#include "platform/path_text.hpp"
#include "storage/commit_steps.hpp"
#include "storage/display_path.hpp"
#include "storage/file_access.hpp"
#include "storage/file_problems.hpp"
#include "storage/partial_file.hpp"

namespace kelvo::actions {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string errno_text(int error_number) { return storage::system_error_text(error_number, "unknown error"); }

// A failure of one of the two files, reported in one line.
struct FileProblem {
    std::string what;
};

std::string read_whole_file(const fs::path& path) {
    try {
        return formats::read_data_file(path);
    } catch (const formats::DataFileProblem& problem) {
        throw FileProblem{problem.what()};
    }
}

json parse_file(const fs::path& path) {
    const std::string text = read_whole_file(path);
    try {
        return json::parse(text);
    } catch (const json::parse_error& error) {
        // Drop the library's "[json.exception.parse_error.101] " tag.
        std::string_view message = error.what();
        if (const auto close = message.find("] "); message.starts_with("[json.exception.") && close != message.npos)
            message.remove_prefix(close + 2);
        throw FileProblem{"not valid JSON: " + std::string(message)};
    }
}

const json& member(const json& document, const char* name) {
    if (!document.is_object()) throw FileProblem{"the file holds no JSON object"};
    const auto found = document.find(name);
    if (found == document.end()) throw FileProblem{std::string("the member \"") + name + "\" is missing"};
    return *found;
}

// The list under a member, each entry an object with a member "name".
const json& name_list(const json& document, const char* name) {
    const json& list = member(document, name);
    if (!list.is_array()) throw FileProblem{std::string("the member \"") + name + "\" is not a list"};
    for (const auto& entry : list)
        if (!entry.is_object() || !entry.contains("name"))
            throw FileProblem{std::string("the member \"") + name +
                              "\" holds an entry that is not an object with a member \"name\""};
    return list;
}

// The last entry whose "name" is one of the known texts; others are skipped.
std::string last_known(const json& document, const char* name, const std::vector<std::string_view>& known) {
    std::string result;
    bool found = false;
    for (const auto& entry : name_list(document, name)) {
        const json& value = entry["name"];
        if (!value.is_string()) continue;
        for (const std::string_view text : known)
            if (value.get_ref<const std::string&>() == text) result = text, found = true;
    }
    if (!found) {
        throw FileProblem{std::string("the member \"") + name + "\" holds no entry with a known value (" +
                          addressing::joined(known, ", ") + ")"};
    }
    return result;
}

std::string read_failure(const char* file_name, const fs::path& folder, const std::string& what) {
    return std::string("cannot read \"") + file_name + "\" in the folder \"" + storage::display_folder(folder) +
           "\": " + what;
}

// Replaces target with content through a partial file beside it and a
// rename, so that a crash or a full disk mid-write never leaves target half
// written: it holds either its old content or the new one. Throws the reason.
void replace_file(const fs::path& path, const std::string& content) {
    std::error_code ec;
    // Through a symbolic link to the file it names, as a write in place would go.
    const fs::path target = fs::is_symlink(path, ec) ? fs::weakly_canonical(path, ec) : path;
    if (fs::exists(target, ec)) {
        // A file the user made read-only stays as it is.
        if (const std::error_code refused = storage::check_writable(target))
            throw FileProblem{"cannot be written: " + errno_text(refused.value())};
    }
    const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    storage::PartialFile partial;
    try {
        partial = storage::create_partial_file(platform::utf8_of(parent), platform::utf8_of(target.filename()));
    } catch (const std::system_error& error) {
        throw FileProblem{error.what()};
    }
    if (!storage::write_partial_file(partial, content.data(), content.size())) {
        const int error_number = errno;
        storage::discard_partial_file(partial);
        throw FileProblem{"writing failed: " + errno_text(error_number)};
    }
    // Keep the permissions the user gave the old file.
    const auto old_status = fs::status(target, ec);
    if (!ec && fs::is_regular_file(old_status)) fs::permissions(platform::path_from_utf8(partial.path), old_status.permissions(), ec);
    try {
        storage::commit_partial_file(partial, platform::utf8_of(target));
    } catch (const std::system_error& error) {
        throw FileProblem{error.what()};
    }
}

}  // namespace

void replace_data_file(const fs::path& path, const std::string& content) {
    try {
        replace_file(path, content);
    } catch (const FileProblem& problem) {
        throw std::runtime_error(problem.what);
    }
}

void save_selection(const std::string& channel, const std::string& patch_variant, const std::string& file_type,
                    const std::string& folder, const fs::path& working_folder) {
    const addressing::Channel* row = addressing::find_channel(channel);
    if (row == nullptr || !row->saved) return;
    const auto entry = [](const std::string& text) {
        return nlohmann::ordered_json::array({nlohmann::ordered_json{{"name", text}}});
    };
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    settings["version"] = entry(channel);
    settings["build"] = entry(patch_variant);
    settings["saveto"] = entry(folder);
    if (addressing::is_file_type(file_type)) settings["lang"] = entry(file_type);

    const std::string failure_start = std::string("cannot save the selection to \"") + settings_file_name +
                                      "\" in the folder \"" + storage::display_folder(working_folder) + "\": ";
    std::string content;
    try {
        content = formats::write_compact_ascii_json(settings);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(failure_start + error.what());
    }
    try {
        replace_file(working_folder / settings_file_name, content);
    } catch (const FileProblem& problem) {
        throw std::runtime_error(failure_start + problem.what);
    }
}

SavedSelection read_settings(const fs::path& working_folder) {
    try {
        const json settings = parse_file(working_folder / settings_file_name);
        SavedSelection selection;
        using namespace addressing;
        selection.channel =
            last_known(settings, "version", column(channels, &Channel::text, [](const Channel& c) { return c.saved; }));
        selection.patch_variant = last_known(settings, "build", column(patch_variants, &PatchVariant::text));
        selection.file_type = last_known(settings, "lang", column(file_types, &FileType::text));
        // Each entry goes in front of what is there, so a single entry is the text itself.
        // Joined from the last entry to the first, so the joining takes linear time.
        const json& folders = name_list(settings, "saveto");
        for (auto entry = folders.rbegin(); entry != folders.rend(); ++entry) {
            const json& value = (*entry)["name"];
            if (!value.is_string())
                throw FileProblem{"the member \"saveto\" holds an entry whose \"name\" is not a text"};
            selection.folder += value.get_ref<const std::string&>();
        }
        return selection;
    } catch (const FileProblem& problem) {
        throw std::runtime_error(read_failure(settings_file_name, working_folder, problem.what));
    }
}

bool read_devmode(const fs::path& working_folder) {
    try {
        const json devmode = parse_file(working_folder / devmode_file_name);
        const json& list = name_list(devmode, "devmode");
        if (list.empty()) throw FileProblem{"the member \"devmode\" is an empty list"};
        const json& last = list.back()["name"];
        return last.is_string() && last.get_ref<const std::string&>() == "true";
    } catch (const FileProblem& problem) {
        throw std::runtime_error(read_failure(devmode_file_name, working_folder, problem.what));
    }
}

}  // namespace kelvo::actions
