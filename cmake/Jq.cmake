# The -jq filter's libraries, libjq and oniguruma, built static from Debian's
# source packages (Debian ships them shared only): by scripts/jq-deps for this
# machine, run at every configure so a new upload is picked up, or, for
# Windows, by scripts/windows-deps into ZARN_WINDOWS_PREFIX. ZARN_JQ_PREFIX
# names a prefix built elsewhere.
set(ZARN_JQ_PREFIX "" CACHE PATH "prefix holding static libjq and libonig (empty: scripts/jq-deps builds one)")
if(ZARN_JQ_PREFIX)
  set(zarn_jq_prefix ${ZARN_JQ_PREFIX})
elseif(WIN32)
  set(zarn_jq_prefix ${ZARN_WINDOWS_PREFIX})
else()
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/jq-deps
                  OUTPUT_VARIABLE zarn_jq_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE zarn_jq_status)
  if(NOT zarn_jq_status EQUAL 0)
    message(FATAL_ERROR "scripts/jq-deps could not build libjq and oniguruma (see its lines above)")
  endif()
endif()
foreach(lib jq onig)
  if(NOT EXISTS ${zarn_jq_prefix}/lib/lib${lib}.a)
    message(FATAL_ERROR "no lib${lib}.a in ${zarn_jq_prefix}/lib")
  endif()
endforeach()

add_library(zarn::onig STATIC IMPORTED)
set_target_properties(zarn::onig PROPERTIES IMPORTED_LOCATION ${zarn_jq_prefix}/lib/libonig.a
                      INTERFACE_COMPILE_DEFINITIONS ONIG_STATIC)
add_library(zarn::jq STATIC IMPORTED)
set_target_properties(zarn::jq PROPERTIES IMPORTED_LOCATION ${zarn_jq_prefix}/lib/libjq.a
                      INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${zarn_jq_prefix}/include
                      INTERFACE_INCLUDE_DIRECTORIES ${zarn_jq_prefix}/include)
if(WIN32)
  # Its module paths use the shell's path functions.
  set_property(TARGET zarn::jq PROPERTY INTERFACE_LINK_LIBRARIES zarn::onig shlwapi)
else()
  set_property(TARGET zarn::jq PROPERTY INTERFACE_LINK_LIBRARIES zarn::onig m)
endif()
