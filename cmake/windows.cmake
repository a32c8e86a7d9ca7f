# The libraries of the Windows build, all linked statically so that
# kelvo-patch.exe imports Windows' own DLLs only: libcurl (Schannel) and
# expat from KELVO_WINDOWS_DEPS (built by scripts/build-windows.sh), zlib
# from mingw-w64, the C++ runtime and winpthread by -static. The header-only
# libraries are the Linux build's own, copied so that no Linux include
# folder joins the Windows compiles.
set(KELVO_WINDOWS_DEPS "" CACHE PATH
  "Where scripts/lib/windows-deps.sh put libcurl, expat and GoogleTest for Windows")
if(NOT KELVO_WINDOWS_DEPS OR NOT EXISTS "${KELVO_WINDOWS_DEPS}/lib/libcurl.a")
  message(FATAL_ERROR "The Windows build needs KELVO_WINDOWS_DEPS, the folder that "
    "scripts/lib/windows-deps.sh builds (bash scripts/build-windows.sh does both)")
endif()

# Static archives only: mingw's zlib also ships an import library.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
add_link_options(-static)

find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
# The configurations libcurl and expat installed: they carry CURL_STATICLIB
# and XML_STATIC, and the system libraries a static libcurl needs.
find_package(CURL REQUIRED CONFIG)
find_package(expat REQUIRED CONFIG)
add_library(EXPAT::EXPAT ALIAS expat::expat)
# Schannel's and the resolver's libraries beyond the ones libcurl names.
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_LINK_LIBRARIES secur32 iphlpapi)

function(kelvo_copy_host_headers target header_path)
  set(headers "${CMAKE_BINARY_DIR}/windows-include/${target}")
  foreach(path ${header_path})
    if(NOT EXISTS "/usr/include/${path}")
      message(FATAL_ERROR "/usr/include/${path} is missing (scripts/install-deps.sh installs it)")
    endif()
    file(COPY "/usr/include/${path}" DESTINATION "${headers}")
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${headers}")
endfunction()
kelvo_copy_host_headers(nlohmann_json::nlohmann_json nlohmann)

# Programs of this build run under wine64, in a wine prefix of the build's
# own (made on the first run): ctest's tests, the test lister.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(KELVO_WINE "/usr/lib/wine/wine64" CACHE FILEPATH "The wine loader the Windows tests run under")
  get_filename_component(wine_folder "${KELVO_WINE}" DIRECTORY)
  find_program(KELVO_WINESERVER NAMES wineserver64 wineserver HINTS "${wine_folder}" NO_CMAKE_FIND_ROOT_PATH
    DOC "The wine server the Windows tests' programs share")
  if(NOT KELVO_WINESERVER)
    set(KELVO_WINESERVER true)
  endif()
  set(KELVO_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()
