# Builds the single-file client SOURCE with COMPILER and the flags that
# `pkg-config --cflags --libs qorbasic` gives for the QorBasic installed in
# PREFIX, then runs it.
function(run output)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}")
  endif()
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE pc_files ${PREFIX}/*/qorbasic.pc)
list(LENGTH pc_files count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one qorbasic.pc under ${PREFIX}, found: ${pc_files}")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
set(ENV{PKG_CONFIG_LIBDIR} ${pc_dir})

run(flags ${PKG_CONFIG} --cflags --libs qorbasic)
run(libdir ${PKG_CONFIG} --variable=libdir qorbasic)
separate_arguments(flags UNIX_COMMAND "${flags}")
file(MAKE_DIRECTORY ${WORK})
run(ignored ${COMPILER} ${SOURCE} ${flags} -Wl,-rpath,${libdir} -o ${WORK}/client)
run(printed ${WORK}/client)
message(STATUS "${printed}")
