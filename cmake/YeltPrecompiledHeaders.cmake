# One precompiled header for the units that parse JSON: nlohmann/json and the standard headers
# nearly every such unit reaches through it. The JSON library is most of what such a unit parses
# (about 135,000 of 140,000 lines), and the precompiled form is built once per build instead of
# parsed in each of them. A unit that does not reach the JSON library through its includes
# parses only what it includes: loading the header would cost it more than it saves.
#
# Nothing may depend on the header: every unit includes what it uses, which the build without
# it checks (scripts/test.sh, "include check").
#
# On by default, off when a compiler launcher (ccache) is set: ccache does not cache sources that
# use a precompiled header unless its sloppiness allows it, and a warm cache saves more. Choose
# either way with -DYELT_PRECOMPILED_HEADERS=ON|OFF.
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(yelt_pch_default OFF)
else()
  set(yelt_pch_default ON)
endif()
option(YELT_PRECOMPILED_HEADERS
       "Precompile the JSON and standard headers once for the units that use JSON"
       ${yelt_pch_default})

# With libstdc++'s headers taken from a precompiled header, GCC 12's optimised builds report
# -Wstringop-overflow and -Warray-bounds inside char_traits.h on string copies that are in
# bounds (the kin of the warnings the top CMakeLists.txt turns off; every report inside
# char_traits.h), which the same sources compiled without it do not. They are off only in the
# units compiled with the header (yelt_precompile_headers below); accesses out of bounds that do
# happen are caught at run time by AddressSanitizer in the sanitizer build.
set(yelt_pch_quiet_warnings)
if(YELT_PRECOMPILED_HEADERS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND
   CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13 AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(yelt_pch_quiet_warnings -Wno-stringop-overflow -Wno-array-bounds)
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

# yelt_reaches_json(<file> <out>): whether <file> includes the JSON library itself (not only its
# forward declarations) or through the project's headers it includes, followed all the way down.
# Each file is read once; the answer is kept for the rest of the configure step.
function(yelt_reaches_json file out)
  get_property(known GLOBAL PROPERTY "yelt_reaches_json:${file}" SET)
  if(known)
    get_property(answer GLOBAL PROPERTY "yelt_reaches_json:${file}")
    set(${out} ${answer} PARENT_SCOPE)
    return()
  endif()
  # Marked before it is read, so that headers that include each other end.
  set_property(GLOBAL PROPERTY "yelt_reaches_json:${file}" FALSE)
  set(answer FALSE)
  if(EXISTS ${file})
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    get_filename_component(here ${file} DIRECTORY)
    foreach(line IN LISTS includes)
      if(line MATCHES "<nlohmann/json\\.hpp>")
        set(answer TRUE)
        break()
      endif()
      if(NOT line MATCHES "\"([^\"]+)\"")
        continue()
      endif()
      set(name ${CMAKE_MATCH_1})
      foreach(dir ${here} ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
        if(EXISTS ${dir}/${name})
          yelt_reaches_json(${dir}/${name} included)
          if(included)
            set(answer TRUE)
          endif()
          break()
        endif()
      endforeach()
      if(answer)
        break()
      endif()
    endforeach()
  endif()
  set_property(GLOBAL PROPERTY "yelt_reaches_json:${file}" ${answer})
  set(${out} ${answer} PARENT_SCOPE)
endfunction()

# yelt_precompile_headers(): called once every target exists. A target gets the header when one
# of its units reaches the JSON library, and then only those units use it. A target built with
# options of its own that a precompiled header must match (the web process extension:
# position-independent, no sanitizers) compiles as before.
function(yelt_precompile_headers)
  if(NOT YELT_PRECOMPILED_HEADERS)
    return()
  endif()
  add_library(yelt_precompiled STATIC ${CMAKE_SOURCE_DIR}/cmake/precompiled.cpp)
  target_link_libraries(yelt_precompiled PRIVATE nlohmann_json::nlohmann_json)
  target_precompile_headers(yelt_precompiled PRIVATE
    <nlohmann/json.hpp> <expected> <functional> <memory> <optional> <string> <string_view>
    <variant> <vector>)
  target_compile_options(yelt_precompiled PRIVATE ${yelt_pch_quiet_warnings})
  yelt_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR
       target STREQUAL yelt_precompiled)
      continue()
    endif()
    get_target_property(folder ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    set(with_json)
    set(without_json)
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.cpp$")
        continue()
      endif()
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${folder})
      get_property(skipped SOURCE ${path} TARGET_DIRECTORY ${target} PROPERTY SKIP_PRECOMPILE_HEADERS)
      if(skipped)
        continue()
      endif()
      yelt_reaches_json(${path} reaches)
      if(reaches)
        list(APPEND with_json ${path})
      else()
        list(APPEND without_json ${path})
      endif()
    endforeach()
    if(NOT with_json)
      continue()
    endif()
    target_precompile_headers(${target} REUSE_FROM yelt_precompiled)
    if(yelt_pch_quiet_warnings)
      set_property(SOURCE ${with_json} TARGET_DIRECTORY ${target} APPEND PROPERTY
                   COMPILE_OPTIONS ${yelt_pch_quiet_warnings})
    endif()
    if(without_json)
      set_source_files_properties(${without_json} TARGET_DIRECTORY ${target} PROPERTIES
                                  SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()
