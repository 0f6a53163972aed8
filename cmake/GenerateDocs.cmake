# Run as a script after zarnctl is built: writes the man page and the shell
# completions from the program itself, so they describe the very commands it
# was built with. Arguments: -DZARNCTL=<program> -DOUT=<share directory>.
set(quiet_env ASAN_OPTIONS=detect_leaks=0 HOME=${OUT}/.home)
file(MAKE_DIRECTORY ${OUT}/.home)

function(zarn_generate output)
  get_filename_component(dir ${output} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${quiet_env} ${ZARNCTL} ${ARGN}
    OUTPUT_FILE ${output}.new
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "zarnctl ${ARGN} failed: ${status}")
  endif()
  file(RENAME ${output}.new ${output})
endfunction()

zarn_generate(${OUT}/man/man1/zarnctl.1 __man)
zarn_generate(${OUT}/bash-completion/completions/zarnctl completion bash)
zarn_generate(${OUT}/zsh/vendor-completions/_zarnctl completion zsh)
zarn_generate(${OUT}/fish/vendor_completions.d/zarnctl.fish completion fish)
file(REMOVE_RECURSE ${OUT}/.home)
