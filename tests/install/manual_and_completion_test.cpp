// The files that go with the program: the manual page names every word the
// command line knows, every variable it reads and every exit status, and
// passes groff's checks; the bash completion offers exactly those words;
// the desktop entry is valid and its icon is there in the sizes it names;
// the AppStream metadata is valid and names that entry, icon and program.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "addressing/addresses.hpp"
#include "addressing/choices.hpp"
#include "app/command_line.hpp"
#include "app/command_line_plan.hpp"
#include "app/host_settings.hpp"
#include "app/start_window.hpp"
#include "support/fixtures.hpp"
#include "support/run_program.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

const fs::path source = KELVO_SOURCE_DIR;
const fs::path manual = source / "docs" / "kelvo-patch.1";
const fs::path completion = source / "packaging" / "bash-completion" / "kelvo-patch";
const fs::path desktop_entry = source / "packaging" / "kelvo-patch.desktop";
const fs::path icons = source / "packaging" / "icons" / "hicolor";
const fs::path metainfo = source / "packaging" / "io.github.kelvo_patch.kelvo_patch.metainfo.xml";

// The words of the command line: the tables' values, and the words that
// take a value or stand alone.
std::vector<std::string> setting_words() {
    std::vector<std::string> words;
    for (const auto& channel : addressing::channels) words.emplace_back(channel.word);
    for (const auto& file_type : addressing::file_types) words.push_back("ft=" + std::string(file_type.text));
    for (const auto& variant : addressing::patch_variants) words.push_back("pv=" + std::string(variant.word));
    // Every other row of the command line's table, so that a new word is missed nowhere.
    for (const auto& row : app::command_line_words) {
        if (row.recognition == app::Recognition::channel_word || row.text == "ft=" || row.text == "pv=") continue;
        words.emplace_back(row.text);
    }
    return words;
}
// The words that make the whole command line.
const std::vector<std::string> whole_line_words = {"--help", app::version_word};

std::vector<std::string> sorted(std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    return words;
}

// The manual's source with the font changes and escapes taken out, so that
// "\fBft=\fImain" reads "ft=main" and "\-\-help" reads "--help".
std::string manual_text() {
    std::string text = read_file(manual);
    text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    text = std::regex_replace(text, std::regex(R"(\\[c&])"), "");
    return text;
}

// The text of one section (".SH NAME" up to the next ".SH").
std::string section(const std::string& text, const std::string& name) {
    const std::string head = ".SH " + name + "\n";
    const auto start = text.find(head);
    if (start == std::string::npos) return "";
    const auto end = text.find("\n.SH ", start + head.size());
    return text.substr(start + head.size(), end == std::string::npos ? std::string::npos : end - start);
}

// Whether the word stands in the text as a word of its own (a word that
// ends in "=" may have its value right after it).
bool has_word(const std::string& text, const std::string& word) {
    const auto is_word_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '=' || c == '-';
    };
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool starts = at == 0 || !is_word_char(text[at - 1]);
        const std::size_t after = at + word.size();
        const bool ends = word.back() == '=' || after == text.size() || !is_word_char(text[after]);
        if (starts && ends) return true;
    }
    return false;
}

TEST(Manual, NamesEveryWordOfTheCommandLine) {
    const std::string text = manual_text();
    const std::string words = section(text, "WORDS");
    const std::string synopsis = section(text, "SYNOPSIS");
    ASSERT_FALSE(words.empty());
    for (const auto& word : setting_words()) EXPECT_TRUE(has_word(words, word)) << word;
    for (const auto& word : whole_line_words) {
        EXPECT_TRUE(has_word(words, word)) << word;
        EXPECT_TRUE(has_word(synopsis, word)) << word;
    }
}

TEST(Manual, NamesEveryVariableTheProgramReads) {
    const std::string environment = section(manual_text(), "ENVIRONMENT");
    ASSERT_FALSE(environment.empty());
    for (const std::string variable :
         {std::string(addressing::patch_host_variable), std::string(addressing::manifest_host_variable),
          std::string("KELVO_PATCH_CA_FILE"), std::string(app::window_module_variable), std::string("http_proxy"),
          std::string("https_proxy"), std::string("no_proxy"), std::string("XDG_CONFIG_HOME")})
        EXPECT_TRUE(has_word(environment, variable)) << variable;
}

TEST(Manual, HasAParagraphForEveryExitStatus) {
    const std::string statuses = section(manual_text(), "EXIT STATUS");
    std::vector<int> all;
    for (const auto& row : app::exit_statuses) all.push_back(row.status);
    // The ends of a run by a signal or a closed output: 128 + the signal.
    for (const int signal : {SIGHUP, SIGTERM, SIGPIPE}) all.push_back(128 + signal);
    for (const int status : all)
        EXPECT_NE(statuses.find(".TP\n.B " + std::to_string(status) + "\n"), std::string::npos) << status;
}

// --help's block, the manual and the README list the same words beyond the
// usage text and the same host variables.
TEST(HelpText, ListsWhatTheManualAndTheReadmeList) {
    const std::string usage = app::usage_text("kelvo-patch");
    const std::string help = app::help_text("kelvo-patch");
    ASSERT_EQ(help.rfind(usage, 0), 0u);
    const std::string block = help.substr(usage.size());
    const std::string words = section(manual_text(), "WORDS");
    const std::string readme = read_file(source / "README.md");
    for (const auto& row : app::command_line_words) {
        if (row.help.empty()) {
            // A word without a line in the block is one the usage text explains.
            if (row.recognition != app::Recognition::channel_word) EXPECT_TRUE(has_word(usage, std::string(row.text)));
            continue;
        }
        const std::string word(row.text);
        EXPECT_TRUE(has_word(block, word)) << word;
        EXPECT_TRUE(has_word(words, word)) << word;
        EXPECT_NE(readme.find("| `" + word), std::string::npos) << word;
    }

    // The manual's KELVO_ variables but the window's are the block's.
    const std::string environment = section(manual_text(), "ENVIRONMENT");
    std::set<std::string> in_manual;
    const std::regex variable(R"(KELVO_[A-Z_]+)");
    for (std::sregex_iterator at(environment.begin(), environment.end(), variable), end; at != end; ++at)
        if (at->str() != app::window_module_variable) in_manual.insert(at->str());
    std::set<std::string> in_block;
    for (std::sregex_iterator at(block.begin(), block.end(), variable), end; at != end; ++at)
        in_block.insert(at->str());
    std::set<std::string> in_table;
    for (const auto& host : app::host_variables) in_table.emplace(host.name);
    EXPECT_EQ(in_block, in_manual);
    EXPECT_EQ(in_block, in_table);
    for (const auto& name : in_table) EXPECT_NE(readme.find("`" + name + "`"), std::string::npos) << name;
    EXPECT_TRUE(has_word(block, "man")) << block;
}

TEST(Manual, PassesGroffsChecks) {
    const RunResult run = run_process({"groff", "-man", "-ww", "-z", manual.string()});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

// What the completion offers for the line up to the cursor at its end, run
// in a working folder.
std::vector<std::string> completions(const std::string& line, const fs::path& folder) {
    const std::string script =
        "source \"$1\" && COMP_LINE=$2 && COMP_POINT=${#COMP_LINE} && _kelvo_patch && "
        "{ [[ ${#COMPREPLY[@]} -eq 0 ]] || printf '%s\\n' \"${COMPREPLY[@]}\"; }";
    RunOptions options;
    options.working_folder = folder;
    options.timeout = std::chrono::seconds(30);
    const RunResult run = run_process({"bash", "--norc", "--noprofile", "-c", script, "bash", completion.string(), line},
                                      options);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::vector<std::string> offered;
    std::istringstream in(run.out);
    for (std::string word; std::getline(in, word);) offered.push_back(word);
    return sorted(offered);
}

TEST(Completion, OffersEveryWordOfTheCommandLineAndNoOther) {
    TempDir folder("kelvo-complete");
    std::vector<std::string> first = setting_words();
    first.insert(first.end(), whole_line_words.begin(), whole_line_words.end());
    EXPECT_EQ(completions("kelvo-patch ", folder.path()), sorted(first));
    // The words that make the whole command line only as its first word.
    EXPECT_EQ(completions("kelvo-patch live ", folder.path()), sorted(setting_words()));
}

struct CompletionCase {
    const char* name;
    std::string line;  // "{folder}" stands for the working folder
    std::vector<std::string> offered;
};

void PrintTo(const CompletionCase& c, std::ostream* os) { *os << c.name; }

class CompletionOf : public ::testing::TestWithParam<CompletionCase> {};

// Bash breaks words at "=", and keeps what comes before it on the line, so
// a value is offered without its word.
TEST_P(CompletionOf, OffersWhatFitsTheWordBeingTyped) {
    const CompletionCase& c = GetParam();
    TempDir folder("kelvo-complete");
    fs::create_directory(folder.path() / "sub folder");
    fs::create_directory(folder.path() / "second");
    write_file(folder.path() / "some file", "");
    std::string line = c.line;
    if (const auto at = line.find("{folder}"); at != std::string::npos) line.replace(at, 8, folder.str());
    std::vector<std::string> expected;
    for (std::string word : c.offered) {
        if (const auto at = word.find("{folder}"); at != std::string::npos) word.replace(at, 8, folder.str());
        expected.push_back(word);
    }
    EXPECT_EQ(completions(line, folder.path()), sorted(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CompletionOf,
    ::testing::Values(
        CompletionCase{"file_types", "kelvo-patch live ft=", {"main", "client", "en_us", "de_de", "fr_fr"}},
        CompletionCase{"any_case", "kelvo-patch live FT=D", {"de_de"}},
        CompletionCase{"begun_word", "kelvo-patch live ve", {"version=", "verify"}},
        CompletionCase{"channel_or_variant", "kelvo-patch p", {"pts", "pv=xtoy", "pv=0toy"}},
        CompletionCase{"version_word_not_after_another", "kelvo-patch live --", {}},
        CompletionCase{"version_word_first", "kelvo-patch --v", {"--version"}},
        CompletionCase{"unknown", "kelvo-patch x", {}},
        CompletionCase{"jobs", "kelvo-patch jobs=1", {"1", "10", "11", "12", "13", "14", "15", "16"}},
        // Folders only, with their slash, the part before the last break kept.
        CompletionCase{"save_folders", "kelvo-patch save={folder}/s", {"{folder}/sub folder/", "{folder}/second/"}},
        CompletionCase{"save_relative", "kelvo-patch save=su", {"sub folder/"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The value of a key in the desktop entry's group.
std::string entry_value(const std::string& entry, const std::string& key) {
    std::smatch match;
    if (!std::regex_search(entry, match, std::regex("(^|\n)" + key + "=([^\n]*)"))) return "";
    return match[2];
}

TEST(DesktopEntry, IsValidAndOpensTheWindowInATerminal) {
    const RunResult run = run_process({"desktop-file-validate", desktop_entry.string()});
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(run.out + run.err, "");
    const std::string entry = read_file(desktop_entry);
    // Without arguments the program opens its window; its console carries
    // the messages, so it needs the terminal.
    EXPECT_EQ(entry_value(entry, "Exec"), "kelvo-patch");
    EXPECT_EQ(entry_value(entry, "Terminal"), "true");
    EXPECT_EQ(entry_value(entry, "Icon"), "kelvo-patch");
}

// A PNG file's width and height, from its header.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& path) {
    const std::string bytes = read_file(path);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    const auto number = [&bytes](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    return {number(16), number(20)};
}

TEST(DesktopEntry, ItsIconIsThereAsSvgAndAsPngsOfTheirFoldersSizes) {
    EXPECT_TRUE(fs::is_regular_file(icons / "scalable" / "apps" / "kelvo-patch.svg"));
    int pngs = 0;
    for (const auto& size_folder : fs::directory_iterator(icons)) {
        const std::string name = size_folder.path().filename().string();
        if (name == "scalable") continue;
        const auto x = name.find('x');
        ASSERT_NE(x, std::string::npos) << name;
        const std::uint32_t side = static_cast<std::uint32_t>(std::stoul(name.substr(0, x)));
        EXPECT_EQ(name, std::to_string(side) + "x" + std::to_string(side));
        EXPECT_EQ(png_size(size_folder.path() / "apps" / "kelvo-patch.png"), std::make_pair(side, side)) << name;
        ++pngs;
    }
    EXPECT_GE(pngs, 1);
}

// What software centres list the window by: valid without the network
// (appstreamcli, from Debian's appstream), its file named after its id, and
// naming the desktop entry, the icon and the program that are installed.
TEST(AppStreamMetadata, IsValidAndNamesTheDesktopEntryTheIconAndTheProgram) {
    const RunResult run = run_process({"appstreamcli", "validate", "--no-net", "--pedantic", metainfo.string()});
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    const std::string text = read_file(metainfo);
    const auto element = [&text](const std::string& open) {
        std::smatch match;
        if (!std::regex_search(text, match, std::regex("<" + open + ">([^<]*)<"))) return std::string();
        return std::string(match[1]);
    };
    EXPECT_EQ(element("id") + ".metainfo.xml", metainfo.filename().string());
    EXPECT_EQ(element("launchable type=\"desktop-id\""), desktop_entry.filename().string());
    EXPECT_EQ(element("icon type=\"stock\""), entry_value(read_file(desktop_entry), "Icon"));
    EXPECT_EQ(element("binary"), entry_value(read_file(desktop_entry), "Exec"));
    EXPECT_EQ(element("project_license"), "MIT");
    EXPECT_NE(text.find("<release version=\"" KELVO_PROJECT_VERSION "\""), std::string::npos);
}

}  // namespace
}  // namespace kelvo::testing
