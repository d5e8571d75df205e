# -Wall -Wextra on every target of the directory that includes this file and
# below; warnings are errors with TOCKWELL_WARNINGS_AS_ERRORS, which the trees
# the tests use turn on (scripts/build.sh). A build from a release tarball
# with a newer compiler keeps building.
include_guard(DIRECTORY)
option(TOCKWELL_WARNINGS_AS_ERRORS "Treat compiler warnings as errors (test builds)" OFF)
add_compile_options(-Wall -Wextra)
if(TOCKWELL_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
  # GCC 12's -Wrestrict misfires inside libstdc++'s std::string concatenation
  # at -O2 (GCC bugs 105329, 105651; fixed in GCC 13): still shown, not fatal.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-error=restrict>)
  endif()
endif()
