# Installs the build once for the installed tree's tests, which ctest runs
# each in a process of its own: into PREFIX/tree, emptied first, with the
# install's status and output beside it for the tests to report.
#   cmake -D BUILD_DIR=... -D PREFIX=... -P install_tree.cmake
file(REMOVE_RECURSE "${PREFIX}")
file(MAKE_DIRECTORY "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}/tree"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(WRITE "${PREFIX}/status" "${status}")
file(WRITE "${PREFIX}/out" "${out}")
file(WRITE "${PREFIX}/err" "${err}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}): ${err}")
endif()
