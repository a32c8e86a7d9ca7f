# What `cmake --install` puts in place, under GNU's folder names: the
# program, its window module, the default data files, the desktop entry and
# icons, the AppStream metadata, the manual page and the shell completion.
# The Debian packages (debian/) are made from the same rules.

install(TARGETS kelvo-patch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A private module, loaded by the program alone: no soname, no link to it.
install(TARGETS kelvo-patch-window LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/kelvo-patch)

install(FILES ${KELVO_DATA_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvo-patch)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/kelvo-patch.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/io.github.kelvo_patch.kelvo_patch.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/bash-completion/kelvo-patch
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# Manual pages are installed compressed, without a time stamp
# in the gzip header, so the same sources give the same files.
function(kelvo_gzip_file source output target)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$2\"" sh ${source} ${output}
    DEPENDS ${source} VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

set(KELVO_MAN_PAGE ${PROJECT_SOURCE_DIR}/docs/kelvo-patch.1)
kelvo_gzip_file(${KELVO_MAN_PAGE} ${CMAKE_CURRENT_BINARY_DIR}/kelvo-patch.1.gz kelvo_man_page)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kelvo-patch.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The machine-readable copyright file the Debian packages carry as well.
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
