# Embedded interface asset tables.
#
# yelt_asset_table(TARGET <library> SOURCE_DIR <folder> NAMESPACE <c++ namespace>
#                  FUNCTION <name> [HEADER <file name>] [QUALITY <0-11>] [DEPENDS <files...>])
#
# Packs every file below SOURCE_DIR into a static library <library> that defines
#     const yelt::window::InterfaceAssetTable& <namespace>::<name>() noexcept;
# declared in the generated header HEADER (default <library>.hpp, on the library's include path).
# Each file is one Brotli stream with a 22-bit window; identical files share a stream. QUALITY
# defaults to 11, the smallest program: about two seconds of one core per megabyte of text, up to
# four files at once, paid again only when a file changes (quality 9 is eight times faster and
# about 8% larger). A file that does not compress is stored as it is. The streams go into the program through an assembler .incbin of one
# packed file, and a small generated source holds the index, so megabytes build quickly.
#
# The folder is listed when CMake configures, so adding or removing a file takes effect at the
# next build. A folder that the build itself writes is named with DEPENDS (the files or stamps of
# the commands that write it); it is then not listed, and the table is packed again whenever one
# of DEPENDS changes.

add_subdirectory(${CMAKE_SOURCE_DIR}/tools/asset_gen ${CMAKE_BINARY_DIR}/tools/asset_gen)

function(yelt_asset_table)
  cmake_parse_arguments(A "" "TARGET;SOURCE_DIR;NAMESPACE;FUNCTION;HEADER;QUALITY" "DEPENDS" ${ARGN})
  foreach(required TARGET SOURCE_DIR NAMESPACE FUNCTION)
    if(NOT A_${required})
      message(FATAL_ERROR "yelt_asset_table: ${required} is required")
    endif()
  endforeach()
  if(NOT A_HEADER)
    set(A_HEADER ${A_TARGET}.hpp)
  endif()
  if(NOT DEFINED A_QUALITY)
    set(A_QUALITY 11)
  endif()
  get_filename_component(source_dir ${A_SOURCE_DIR} ABSOLUTE)
  string(MAKE_C_IDENTIFIER "yelt_asset_streams_${A_TARGET}" symbol)

  set(inputs ${A_DEPENDS})
  if(NOT A_DEPENDS)
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false ${source_dir}/*)
  endif()

  set(out ${CMAKE_CURRENT_BINARY_DIR}/${A_TARGET})
  set(base asset_table)
  add_custom_command(
    OUTPUT ${out}/${base}.bin ${out}/${base}.S ${out}/${base}.cpp ${out}/include/${A_HEADER}
    COMMAND yelt_asset_gen --source ${source_dir} --output ${out} --base ${base}
            --namespace ${A_NAMESPACE} --function ${A_FUNCTION} --symbol ${symbol}
            --header ${A_HEADER} --quality ${A_QUALITY} --jobs 4
    DEPENDS yelt_asset_gen ${inputs}
    COMMENT "Packing the interface assets of ${source_dir}"
    VERBATIM)
  add_library(${A_TARGET} STATIC ${out}/${base}.S ${out}/${base}.cpp)
  # The assembler does not report files it includes with .incbin.
  set_source_files_properties(${out}/${base}.S PROPERTIES OBJECT_DEPENDS ${out}/${base}.bin)
  target_include_directories(${A_TARGET} PUBLIC ${out}/include)
  target_link_libraries(${A_TARGET} PUBLIC yelt_window_assets)
endfunction()
