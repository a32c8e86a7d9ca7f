# Reads a list of tests not to run (tests/wine-skips.txt and
# tests/wine-unit-skips.txt): one test name a line, "#" starting a comment.
# Sets FILTER to the names joined by ":" (GoogleTest's filter form) and
# COUNT to how many there are; a change to the file configures again.
function(kelvo_read_skip_list file filter count)
  # UTF-8: without it a reason's "…" splits its line, and the rest counts as a name.
  file(STRINGS "${file}" lines ENCODING UTF-8)
  set(names)
  foreach(line ${lines})
    string(REGEX REPLACE "#.*$" "" name "${line}")
    string(STRIP "${name}" name)
    if(name)
      list(APPEND names "${name}")
    endif()
  endforeach()
  list(JOIN names ":" joined)
  list(LENGTH names length)
  set(${filter} "${joined}" PARENT_SCOPE)
  set(${count} "${length}" PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
endfunction()
