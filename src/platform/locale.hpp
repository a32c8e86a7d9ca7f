// The process locale the program's texts rely on.
#pragma once

namespace kelvo::platform {

// Puts numbers and system messages back to the "C" locale after a toolkit
// took the user's locale for the whole process: progress rates keep their
// "." and system error texts stay those of the batch mode, which the
// failure classification reads. Everything else keeps the user's locale.
void keep_c_numbers_and_messages();

}  // namespace kelvo::platform
