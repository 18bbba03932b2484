# SPDX-License-Identifier: MIT
# Builds the consumer project SOURCE against the QorBasic installed in PREFIX,
# in WORK, with the cache first filled by INITIAL_CACHE, and runs its tests. With EXPECT_CONFIGURE_ERROR set, passes only
# if configuring fails with output matching that regular expression.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -C ${INITIAL_CACHE} -S ${SOURCE} -B ${WORK} -G Ninja
    -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CONFIGURE_ARGS}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(DEFINED EXPECT_CONFIGURE_ERROR)
  if(status EQUAL 0)
    message(FATAL_ERROR "configuring ${SOURCE} succeeded; expected it to fail")
  endif()
  if(NOT out MATCHES "${EXPECT_CONFIGURE_ERROR}")
    message(FATAL_ERROR "configuring failed for another reason:\n${out}")
  endif()
  message(STATUS "configuring failed as expected")
  return()
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring ${SOURCE} failed:\n${out}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building ${SOURCE} failed")
endif()
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK} --output-on-failure
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the tests of ${SOURCE} failed")
endif()
