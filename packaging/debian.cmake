# The Debian package, made by `cpack -G DEB` from the install rules
# (scripts/package.sh configures, builds and runs it). Its dependencies come
# from the libraries the program and the module link (dpkg-shlibdeps).

set(KELVO_PACKAGE_MAINTAINER "KELVO Patch Downloader developers <kelvo-patch@users.noreply.example.org>"
  CACHE STRING "The Debian package's maintainer, \"Name <address>\"")
set(KELVO_PACKAGE_RELEASE 1 CACHE STRING "The Debian revision of the package")

# The Debian changelog of this revision; the date honours SOURCE_DATE_EPOCH.
string(TIMESTAMP KELVO_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian @ONLY)
kelvo_gzip_file(${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
  kelvo_debian_changelog)
# Only the package carries it: a tree installed by hand has no Debian revision.
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvo-patch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KELVO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KELVO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KELVO_PACKAGE_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "downloader of the KELVO game's patch archives")
# The long description below the summary; cpack indents its lines and
# marks the empty line between the paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "kelvo-patch fetches the patch files of the KELVO game from its patch server
over HTTP or HTTPS: the split ZIP archive of one version or of a range of
versions (the .zip file and every numbered volume), a product's manifest or
a solid package. It skips what is already there, continues interrupted
files, rides out lost connections and makes every finished file durable.

With arguments it is a batch downloader for scripts; without arguments it
opens a small window beside its console.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The control files and the folders get Debian's permissions whatever the
# umask of the build.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Everything a plain install puts in place, and the Debian changelog.
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/"
  "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")
include(CPack)
