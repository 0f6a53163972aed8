# Run as a script at every build: writes build_info.cpp from its template with
# no empty field, and touches it only when a field changed (so an unchanged
# checkout recompiles nothing). Given: -DTEMPLATE, -DOUTPUT, -DSOURCE_DIR and
# the cache values ZARNCTL_VERSION, ZARNCTL_COMMIT, ZARNCTL_DATE,
# ZARNCTL_DEFAULT_REMOTE.
#
# The commit, when not given, is the checkout's HEAD (short form). The date,
# when not given, is SOURCE_DATE_EPOCH when set, else the commit's own date:
# never the clock, so two builds of one commit carry the same line. Outside a
# git checkout either reads "unknown".

function(zarn_git out)
  execute_process(COMMAND git -C "${SOURCE_DIR}" ${ARGN}
                  OUTPUT_VARIABLE text RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0 AND NOT text STREQUAL "")
    set(${out} "${text}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

if(ZARNCTL_COMMIT STREQUAL "")
  zarn_git(ZARNCTL_COMMIT rev-parse --short=7 HEAD)
  if(ZARNCTL_COMMIT STREQUAL "")
    set(ZARNCTL_COMMIT unknown)
  endif()
endif()

if(ZARNCTL_DATE STREQUAL "")
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(epoch STREQUAL "")
    zarn_git(epoch log -1 --format=%ct HEAD)
  endif()
  if(epoch MATCHES "^[0-9]+$")
    # string(TIMESTAMP) reads SOURCE_DATE_EPOCH for "now": the one way a
    # script turns seconds into a date without the shell's date(1).
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
    string(TIMESTAMP ZARNCTL_DATE "%Y-%m-%dT%H:%M:%SZ" UTC)
  else()
    set(ZARNCTL_DATE unknown)
  endif()
endif()

configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
