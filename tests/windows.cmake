# The tests of the Windows build: the in-process unit tests, cross-built
# with GoogleTest from KELVO_WINDOWS_DEPS and run by ctest under wine64
# (CMAKE_CROSSCOMPILING_EMULATOR, set in cmake/windows.cmake). The tests that
# start the program run in a Linux build configured with
# KELVO_PROGRAM_UNDER_TEST=kelvo-patch.exe and KELVO_PROGRAM_RUNNER=wine
# (scripts/test.sh's Windows stage); the window's tests wait for the
# Windows window (its in-process tests are kelvo_window_tests below).
find_package(GTest REQUIRED CONFIG)
# cpp-httplib's whole header, from Debian's source (the Linux package's
# header only declares what its shared library holds).
if(NOT EXISTS "${KELVO_WINDOWS_DEPS}/include/httplib.h")
  message(FATAL_ERROR "${KELVO_WINDOWS_DEPS} has no httplib.h: build it again with scripts/build-windows.sh")
endif()
add_library(kelvo_httplib INTERFACE)
target_include_directories(kelvo_httplib INTERFACE "${KELVO_WINDOWS_DEPS}/include")
target_link_libraries(kelvo_httplib INTERFACE ZLIB::ZLIB ws2_32)
include(GoogleTest)

file(GLOB KELVO_SUPPORT_SOURCES CONFIGURE_DEPENDS support/*.cpp)
# Not in the Windows support library: the programs' mains, the X driver,
# the certificates (made with OpenSSL, which the Windows build has not), and
# the child-process runner (POSIX; the Linux build starts the .exe).
list(FILTER KELVO_SUPPORT_SOURCES EXCLUDE REGEX
  ".*/support/(demo_server_main|x_window_driver|win_driver_main_windows|commit_fault_main|test_certificates|run_program|.*_test)\\.cpp$")
list(FILTER KELVO_SUPPORT_SOURCES EXCLUDE REGEX ".*_posix\\.cpp$")
add_library(kelvo_test_support STATIC ${KELVO_SUPPORT_SOURCES})
target_include_directories(kelvo_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kelvo_test_support PUBLIC kelvo_core kelvo_httplib GTest::gtest Threads::Threads ws2_32)
target_compile_definitions(kelvo_test_support PUBLIC
  KELVO_PATCH_BINARY="$<TARGET_FILE:kelvo-patch>"
  KELVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# The test files that start a program, or test the Linux install or the
# window: the Linux build runs them (against the .exe where they start it).
set(KELVO_TESTS_NOT_IN_PROCESS
  app/data_folder_test.cpp app/network_settings_test.cpp app/start_test.cpp app/start_window_test.cpp
  install/installed_tree_test.cpp install/manual_and_completion_test.cpp
  app/run_end_test.cpp http/resume_across_runs_test.cpp)
file(GLOB_RECURSE KELVO_TEST_SOURCES CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} */*_test.cpp)
list(FILTER KELVO_TEST_SOURCES EXCLUDE REGEX "^window/")
# What only POSIX systems have (signals, FIFOs, rlimits, file modes) is tested in *_posix_test.cpp.
list(FILTER KELVO_TEST_SOURCES EXCLUDE REGEX "_posix_test\\.cpp$")
list(FILTER KELVO_TEST_SOURCES EXCLUDE REGEX "_windows_test\\.cpp$")
list(REMOVE_ITEM KELVO_TEST_SOURCES ${KELVO_TESTS_NOT_IN_PROCESS})
# The batch downloader whose commits fail where the tests say, as in the Linux build.
add_executable(kelvo-patch-commit-faults support/commit_fault_main.cpp support/commit_faults.cpp
  ${KELVO_WINDOWS_RESOURCES})
target_include_directories(kelvo-patch-commit-faults PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kelvo-patch-commit-faults PRIVATE kelvo_core)
set_target_properties(kelvo-patch-commit-faults PROPERTIES
  OUTPUT_NAME kelvo-patch RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/commit-faults)
target_compile_definitions(kelvo_test_support PUBLIC
  KELVO_PATCH_COMMIT_FAULTS_BINARY="$<TARGET_FILE:kelvo-patch-commit-faults>")
add_executable(kelvo_tests ${KELVO_TEST_SOURCES})
add_dependencies(kelvo_tests kelvo-patch kelvo-patch-commit-faults)
target_link_libraries(kelvo_tests PRIVATE kelvo_test_support GTest::gtest_main)
target_compile_definitions(kelvo_tests PRIVATE
  KELVO_PROJECT_VERSION="${PROJECT_VERSION}"
  KELVO_BUILD_DIR="${PROJECT_BINARY_DIR}"
  KELVO_MODULE_FROM_PROGRAM="${KELVO_MODULE_FROM_PROGRAM}"
  KELVO_WINDOW_MODULE_FILE_NAME="${KELVO_WINDOW_MODULE_FILE_NAME}")
# What the in-process tests cannot do under wine, by name with its reason
# (tests/wine-unit-skips.txt, in the form of tests/wine-skips.txt).
kelvo_read_skip_list("${CMAKE_CURRENT_SOURCE_DIR}/wine-unit-skips.txt" KELVO_UNIT_TEST_FILTER unit_skipped_count)
message(STATUS "Not run, as tests/wine-unit-skips.txt says: ${unit_skipped_count} tests")
# Listed when ctest starts rather than after the link, so that a build
# needs no wine; the listing is a wine start of its own.
gtest_discover_tests(kelvo_tests TEST_FILTER "-${KELVO_UNIT_TEST_FILTER}"
  DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 180)

# The Win32 window's own tests, in process (tests/window/: its OS-neutral
# decisions and the window itself), against the patch server on loopback;
# the window needs a display (wine's X11 driver), which they skip without.
file(GLOB KELVO_WINDOW_TEST_SOURCES CONFIGURE_DEPENDS window/*_test.cpp)
list(FILTER KELVO_WINDOW_TEST_SOURCES EXCLUDE REGEX "_posix_test\\.cpp$")
add_executable(kelvo_window_tests ${KELVO_WINDOW_TEST_SOURCES} ${KELVO_WINDOWS_RESOURCES})
target_link_libraries(kelvo_window_tests PRIVATE kelvo_window_objects kelvo_test_support GTest::gtest_main)
# One at a time: the keyboard focus goes with the active window, which the
# windows of tests run at once on one display would take from each other.
gtest_discover_tests(kelvo_window_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  PROPERTIES TIMEOUT 180 RESOURCE_LOCK kelvo_window_display)

# The tests of the Windows halves (tests/*/*_windows_test.cpp): a real disk
# and the system's own calls, no patch server, so they are a program of
# their own beside the suite.
file(GLOB_RECURSE KELVO_WINDOWS_HALF_TESTS CONFIGURE_DEPENDS */*_windows_test.cpp)
list(FILTER KELVO_WINDOWS_HALF_TESTS EXCLUDE REGEX "/window/")
list(FILTER KELVO_WINDOWS_HALF_TESTS EXCLUDE REGEX ".*/app/window_program_windows_test\\.cpp$")
add_executable(kelvo_windows_tests ${KELVO_WINDOWS_HALF_TESTS} support/fixtures_windows.cpp
  support/fixtures.cpp support/zip_writer.cpp support/window_driver_windows.cpp)
target_include_directories(kelvo_windows_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kelvo_windows_tests PRIVATE kelvo_core GTest::gtest_main ws2_32)
# The shipped data files, and where an installed program keeps them.
target_compile_definitions(kelvo_windows_tests PRIVATE
  KELVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  KELVO_DATA_FROM_PROGRAM="${KELVO_DATA_FROM_PROGRAM}")
target_sources(kelvo_windows_tests PRIVATE ${KELVO_WINDOWS_RESOURCES})
gtest_discover_tests(kelvo_windows_tests TEST_FILTER "-WindowDriver.*"
  DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 180)
gtest_discover_tests(kelvo_windows_tests TEST_FILTER "WindowDriver.*"
  DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 180 RESOURCE_LOCK kelvo_window_display)

# Drives a window of another process by its messages, for scripts (the
# Windows screenshots); the window tests link its library directly.
add_executable(kelvo-win-driver support/win_driver_main_windows.cpp support/window_driver_windows.cpp)
target_include_directories(kelvo-win-driver PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kelvo-win-driver PRIVATE kelvo_core)

# The window from the outside: kelvo-patch.exe in its window mode, driven by
# the window driver against the loopback patch server. They need a display
# under wine (scripts/test.sh starts Xvfb) and skip without one.
if(TARGET kelvo-patch-window)
  add_executable(kelvo_window_program_tests app/window_program_windows_test.cpp)
  add_dependencies(kelvo_window_program_tests kelvo-patch kelvo-patch-window)
  target_link_libraries(kelvo_window_program_tests PRIVATE kelvo_test_support GTest::gtest_main)
  gtest_discover_tests(kelvo_window_program_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 300 RESOURCE_LOCK kelvo_window_display)
endif()
