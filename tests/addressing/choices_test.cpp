#include "addressing/choices.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "addressing/addresses.hpp"

namespace kelvo::addressing {
namespace {

TEST(Choices, LookupsAreExactAndCaseSensitive) {
    ASSERT_NE(find_channel("Live"), nullptr);
    EXPECT_EQ(find_channel("live"), nullptr);  // the window's texts and the command line's words differ
    ASSERT_NE(find_channel_word("live"), nullptr);
    EXPECT_EQ(find_channel_word("live")->text, "Live");
    EXPECT_EQ(find_channel_word("Live"), nullptr);
    EXPECT_EQ(find_file_type("Main"), nullptr);
    EXPECT_EQ(find_patch_variant("xtoy"), nullptr);
    EXPECT_EQ(find_patch_variant_word("xtoy")->text, "XtoY");
    EXPECT_EQ(file_type_index("fr_fr"), 4u);
    EXPECT_EQ(file_type_index("french"), file_types.size());
    // Any text but the full patch's is the step, as the spans always took it.
    EXPECT_FALSE(patch_variant_named("0TOY").zero_to_y);
    EXPECT_TRUE(patch_variant_named("0toY").zero_to_y);
}

TEST(Choices, AnUnknownChannelHasNoProduct) {
    EXPECT_THROW(product_lookup("live", "main"), std::invalid_argument);
    EXPECT_THROW(product_lookup("", "main"), std::invalid_argument);
}

}  // namespace
}  // namespace kelvo::addressing
