# SPDX-License-Identifier: MIT
# The warnings every C and C++ source of this project is built with. Set at
# this project's top directory, they reach its own targets only, never a
# parent project's. CMAKE_COMPILE_WARNING_AS_ERROR=ON makes them errors.
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-Wall$<SEMICOLON>-Wextra$<SEMICOLON>-pedantic>)
