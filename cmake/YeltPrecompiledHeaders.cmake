# One precompiled header for every C++ target of the build: nlohmann/json and the standard
# headers nearly every source reaches through it. The JSON library is most of what a source of
# the window layer or a feature parses (about 135,000 of 140,000 lines), and the precompiled form
# is built once per build instead of parsed in each of its sources.
#
# On by default, off when a compiler launcher (ccache) is set: ccache does not cache sources that
# use a precompiled header unless its sloppiness allows it, and a warm cache saves more. Choose
# either way with -DYELT_PRECOMPILED_HEADERS=ON|OFF.
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(yelt_pch_default OFF)
else()
  set(yelt_pch_default ON)
endif()
option(YELT_PRECOMPILED_HEADERS "Precompile the JSON and standard headers once for all targets"
       ${yelt_pch_default})

# With libstdc++'s headers taken from a precompiled header, GCC 12's optimised builds report
# -Wstringop-overflow and -Warray-bounds inside char_traits.h on string copies that are in
# bounds (the kin of the warnings the top CMakeLists.txt turns off; some twenty sources, every
# report inside char_traits.h), which the same sources compiled without it do not. Accesses out of bounds that do happen are caught at run
# time by AddressSanitizer in the sanitizer build.
if(YELT_PRECOMPILED_HEADERS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND
   CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13 AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_compile_options(-Wno-stringop-overflow -Wno-array-bounds)
endif()

# A precompiled header serves only sources compiled with the macros it was made with. The GLib
# family's compile flags bring -pthread (which defines _REENTRANT) to the targets that use it, so
# every target gets it, and all share one header.
if(YELT_PRECOMPILED_HEADERS)
  add_compile_options(-pthread)
endif()

# The targets below `dir`, every folder down.
function(yelt_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    yelt_targets_below(${subdir} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# yelt_precompile_headers(): called once every target exists. A target built with options of its
# own that a precompiled header must match (the web process extension: position-independent,
# no sanitizers) compiles as before.
function(yelt_precompile_headers)
  if(NOT YELT_PRECOMPILED_HEADERS)
    return()
  endif()
  add_library(yelt_precompiled STATIC ${CMAKE_SOURCE_DIR}/cmake/precompiled.cpp)
  target_link_libraries(yelt_precompiled PRIVATE nlohmann_json::nlohmann_json)
  target_precompile_headers(yelt_precompiled PRIVATE
    <nlohmann/json.hpp> <expected> <functional> <memory> <optional> <string> <string_view>
    <variant> <vector>)
  yelt_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(folder ${target} SOURCE_DIR)
    # The build tools (tools/) include no JSON and compile once in a few seconds.
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR
       target STREQUAL yelt_precompiled OR folder MATCHES "^${CMAKE_SOURCE_DIR}/tools(/|$)")
      continue()
    endif()
    target_precompile_headers(${target} REUSE_FROM yelt_precompiled)
  endforeach()
endfunction()
