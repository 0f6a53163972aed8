# The generated man page and completions, what `cmake --install` puts where,
# and the Debian package CPack builds from it.
include(GNUInstallDirs)

# Windows: the program and its texts side by side, zipped by scripts/package.
if(WIN32)
  install(TARGETS zarnctl RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  return()
endif()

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

# What Debian wants beside the programs: the man pages and the changelog
# compressed without a time stamp, the copyright file, and the overrides of
# the checks a static program fails by design.
set(ZARN_PACKAGE_MAINTAINER "Zarn maintainers <maintainers@zarn.example>")
if(ZARNCTL_VERSION STREQUAL "dev")
  set(ZARN_PACKAGE_VERSION "0.0.0~dev")
else()
  string(REGEX REPLACE "^v" "" ZARN_PACKAGE_VERSION "${ZARNCTL_VERSION}")
endif()
# The changelog's date: SOURCE_DATE_EPOCH when set, else the commit's, so
# that two builds of one commit write the same file.
set(ZARN_PACKAGE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(ZARN_PACKAGE_EPOCH STREQUAL "")
  execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct HEAD
                  OUTPUT_VARIABLE ZARN_PACKAGE_EPOCH ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(NOT ZARN_PACKAGE_EPOCH MATCHES "^[0-9]+$")
  set(ZARN_PACKAGE_EPOCH 0)
endif()
set(_zarn_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} "${ZARN_PACKAGE_EPOCH}")
string(TIMESTAMP ZARN_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${_zarn_saved_epoch}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/changelog.in ${ZARN_SHARE_DIR}/doc/zarnctl/changelog @ONLY)

set(ZARN_COMPRESSED_DOCS
    ${ZARN_SHARE_DIR}/man/man1/zarnctl.1.gz
    ${ZARN_SHARE_DIR}/man/man1/zarn-emulator.1.gz
    ${ZARN_SHARE_DIR}/doc/zarnctl/changelog.gz)
foreach(compressed ${ZARN_COMPRESSED_DOCS})
  string(REGEX REPLACE "\\.gz$" "" plain ${compressed})
  if(compressed MATCHES "zarn-emulator")
    set(plain ${PROJECT_SOURCE_DIR}/emulator/zarn-emulator.1)
  endif()
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND sh -c "gzip -9nc \"$1\" >\"$2.new\" && mv \"$2.new\" \"$2\"" gzip ${plain} ${compressed}
    DEPENDS ${plain}
    VERBATIM)
endforeach()
add_custom_target(zarnctl_docs ALL DEPENDS ${ZARN_GENERATED_DOCS} ${ZARN_COMPRESSED_DOCS})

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
install(FILES ${ZARN_SHARE_DIR}/man/man1/zarnctl.1.gz ${ZARN_SHARE_DIR}/man/man1/zarn-emulator.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/deb/copyright ${ZARN_SHARE_DIR}/doc/zarnctl/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zarnctl)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/deb/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME zarnctl)
install(FILES ${ZARN_SHARE_DIR}/bash-completion/completions/zarnctl
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
install(FILES ${ZARN_SHARE_DIR}/zsh/vendor-completions/_zarnctl
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)
install(FILES ${ZARN_SHARE_DIR}/fish/vendor_completions.d/zarnctl.fish
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)

# The package: its dependencies are read from the programs by dpkg-shlibdeps,
# so a program that links a shared library beyond the C library shows at once.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarnctl)
set(CPACK_PACKAGE_VERSION ${ZARN_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZARN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of the Zarn compute marketplace")
# Lines of the long description stay within 80 columns.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "zarnctl manages virtual machines, disks, networks, SSH keys, projects and
API keys of the Zarn compute marketplace, and prints the answers as YAML or
JSON. zarn-emulator is a local stand-in for the service.")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without bash-completion the installed bash script is never loaded; vm ssh
# runs the system's ssh client.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion, openssh-client")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
