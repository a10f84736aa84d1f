# std::expected for clang 14 (included by cmake/YeltFuzzing.cmake).
#
# libstdc++ 12 hides <expected> from compilers without C++20's conditionally trivial special
# members (clang 14 announces concepts as 201907), and its std::expected relies on them: a
# defaulted destructor, copy and move constructor beside constrained user-provided ones. This
# writes a copy of the installed header with the guard lowered and only the user-provided
# members kept (correct for every type, trivial or not), and includes it in every source
# before anything else, so that all of them see the same std::expected and __cpp_lib_expected.
find_file(YELT_SYSTEM_EXPECTED expected PATHS /usr/include/c++/12 NO_DEFAULT_PATH REQUIRED)
file(READ ${YELT_SYSTEM_EXPECTED} header)
string(REPLACE "__cpp_concepts >= 202002L" "__cpp_concepts >= 201907L" header "${header}")
string(REGEX REPLACE "\n[ \t]*expected\\((const )?expected&&?\\) = default;" "" header "${header}")
string(REGEX REPLACE "\n[ \t]*constexpr ~expected\\(\\) = default;" "" header "${header}")
string(REGEX REPLACE
  "\n[ \t]*&& \\(!is_trivially_(copy|move)_constructible_v<_Tp>\n[ \t]*\\|\\| !is_trivially_(copy|move)_constructible_v<_Er>\\)"
  "" header "${header}")
string(REGEX REPLACE "\n[ \t]*&& \\(!is_trivially_(copy|move)_constructible_v<_Er>\\)" "" header
       "${header}")
string(REGEX REPLACE
  "requires \\(!is_trivially_destructible_v<_Tp>\\)\n[ \t]*\\|\\| \\(!is_trivially_destructible_v<_Er>\\)"
  "" header "${header}")
string(REPLACE "requires (!is_trivially_destructible_v<_Er>)" "" header "${header}")
if(header MATCHES "is_trivially_")
  message(FATAL_ERROR "std_expected.cmake: ${YELT_SYSTEM_EXPECTED} is not the header it knows")
endif()
set(compat_dir ${CMAKE_BINARY_DIR}/std_expected)
file(CONFIGURE OUTPUT ${compat_dir}/expected CONTENT "${header}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${YELT_SYSTEM_EXPECTED})

include_directories(BEFORE SYSTEM ${compat_dir})
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${compat_dir}/expected>")
