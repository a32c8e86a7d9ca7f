// What the tests of the volume walk share: the Live main archive of span
// 229to230 and the batch command that fetches it (support/patch_fixture),
// under the name the walk's tests take them by.
#pragma once

#include "support/patch_fixture.hpp"

namespace kelvo::testing::walk {

using namespace live_230;

}  // namespace kelvo::testing::walk
