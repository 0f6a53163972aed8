# The generated man page and completions, what `cmake --install` puts where,
# and the Debian package CPack builds from it.
include(GNUInstallDirs)

set(ZARN_SHARE_DIR ${CMAKE_BINARY_DIR}/share)
set(ZARN_GENERATED_DOCS
    ${ZARN_SHARE_DIR}/man/man1/zarnctl.1
    ${ZARN_SHARE_DIR}/bash-completion/completions/zarnctl
    ${ZARN_SHARE_DIR}/zsh/vendor-completions/_zarnctl
    ${ZARN_SHARE_DIR}/fish/vendor_completions.d/zarnctl.fish)
add_custom_command(
  OUTPUT ${ZARN_GENERATED_DOCS}
  COMMAND ${CMAKE_COMMAND} -DZARNCTL=$<TARGET_FILE:zarnctl> -DOUT=${ZARN_SHARE_DIR}
          -P ${PROJECT_SOURCE_DIR}/cmake/GenerateDocs.cmake
  DEPENDS zarnctl ${PROJECT_SOURCE_DIR}/cmake/GenerateDocs.cmake
  COMMENT "man page and shell completions from zarnctl"
  VERBATIM)
add_custom_target(zarnctl_docs ALL DEPENDS ${ZARN_GENERATED_DOCS})

# The programs carry the C++ runtime too, so the package needs the C library only.
if(ZARN_STATIC_LINK AND NOT ZARN_SANITIZE)
  foreach(program zarnctl zarn-emulator)
    if(TARGET ${program})
      target_link_options(${program} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
  endforeach()
endif()

install(TARGETS zarnctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET zarn-emulator)
  install(TARGETS zarn-emulator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${ZARN_SHARE_DIR}/man/man1/zarnctl.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${ZARN_SHARE_DIR}/bash-completion/completions/zarnctl
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
install(FILES ${ZARN_SHARE_DIR}/zsh/vendor-completions/_zarnctl
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)
install(FILES ${ZARN_SHARE_DIR}/fish/vendor_completions.d/zarnctl.fish
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)

# The package: its dependencies are read from the programs by dpkg-shlibdeps,
# so a program that links a shared library beyond the C library shows at once.
if(ZARNCTL_VERSION STREQUAL "dev")
  set(ZARN_PACKAGE_VERSION "0.0.0~dev")
else()
  string(REGEX REPLACE "^v" "" ZARN_PACKAGE_VERSION "${ZARNCTL_VERSION}")
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarnctl)
set(CPACK_PACKAGE_VERSION ${ZARN_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "Zarn maintainers <maintainers@zarn.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of the Zarn compute marketplace")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "zarnctl manages virtual machines, disks, networks, SSH keys, projects and API keys\n of the Zarn compute marketplace; zarn-emulator is a local stand-in for the service.")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
