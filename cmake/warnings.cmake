# SPDX-License-Identifier: MIT
# The warnings every C and C++ source of this project is built with, and the
# tests compile the public headers with: QORBASIC_WARNINGS, their one list.
# Set at this project's top directory, they reach its own targets only,
# never a parent project's. CMAKE_COMPILE_WARNING_AS_ERROR=ON makes them
# errors.
set(QORBASIC_WARNINGS -Wall -Wextra -pedantic)
list(JOIN QORBASIC_WARNINGS "$<SEMICOLON>" warnings)
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:${warnings}>)
unset(warnings)
