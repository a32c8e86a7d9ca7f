// The display check before the toolkit starts: which environments plainly
// have no display. (The program's own report of it is in the start tests.)
#include "platform/window_display.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvo::platform {
namespace {

using testing::set_env;
using testing::unset_env;

constexpr const char* names[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};

// Clears the three variables for the test and puts them back afterwards.
class WindowDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
            unset_env(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) set_env(name, value->c_str());
            else unset_env(name);
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(WindowDisplay, NoDisplayOnlyWhenNoneIsNamed) {
#if !defined(__unix__) || defined(__APPLE__)
    GTEST_SKIP() << "this system has its own window system";
#endif
    const std::optional<std::string> none = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    const struct {
        const char* name;
        const char* value;
        std::optional<std::string> reason;
    } cases[] = {
        {"DISPLAY", nullptr, none},  // nothing set
        {"DISPLAY", "", none},       // set but empty counts as unset
        {"WAYLAND_DISPLAY", "", none},
        {"QT_QPA_PLATFORM", "", none},
        {"DISPLAY", ":0", std::nullopt},
        {"WAYLAND_DISPLAY", "wayland-0", std::nullopt},
        {"QT_QPA_PLATFORM", "offscreen", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + (c.value != nullptr ? c.value : "(unset)"));
        if (c.value != nullptr) set_env(c.name, c.value);
        EXPECT_EQ(missing_display_reason(), c.reason);
        unset_env(c.name);
    }
}

}  // namespace
}  // namespace kelvo::platform
