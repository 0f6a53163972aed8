# How the client programs are linked for a short run. Fully static and not
# position-independent: no dynamic loader, no shared libraries to map and no
# relocations to apply at start-up, which were most of the page faults of a
# short run. Unused sections are dropped and symbols stripped, so fewer pages
# are mapped. A static glibc still loads its name-service modules at run time
# for user and host look-ups (the home directory from the password database);
# gRPC resolves "localhost" and numeric addresses without them.
option(ZARN_STATIC_EXE "link zarnctl fully static and not position-independent" ON)

function(zarn_release_link target)
  if(WIN32)
    # Static by the toolchain file. No link time in the header, so two builds
    # of one commit give the same bytes; symbols stripped from a release.
    target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp $<$<CONFIG:Release,MinSizeRel>:-s>)
    return()
  endif()
  if(NOT ZARN_STATIC_EXE OR NOT ZARN_STATIC_LINK OR ZARN_SANITIZE)
    return()
  endif()
  target_link_options(${target} PRIVATE -static -no-pie -Wl,--gc-sections
                      $<$<CONFIG:Release,MinSizeRel>:-s>)
  # The link line ends in static mode, so the runtime libraries the compiler
  # adds last (C++, math, C) are archives too.
  set_target_properties(${target} PROPERTIES LINK_SEARCH_START_STATIC ON LINK_SEARCH_END_STATIC ON)
endfunction()
