# bench_assets reads a table packed at build time from a generated 2.6 MB script and a start page.
set(bench_asset_folder ${CMAKE_CURRENT_BINARY_DIR}/asset_fixture)
set(bench_asset_stamp ${CMAKE_CURRENT_BINARY_DIR}/asset_fixture.stamp)
add_custom_command(
  OUTPUT ${bench_asset_stamp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${bench_asset_folder}
  COMMAND yelt_asset_fixture_writer ${bench_asset_folder}
          script:assets/index-Bench.js:2621130:7
          "text:index.html:<!doctype html>\\n<title>Bench</title>\\n"
  COMMAND ${CMAKE_COMMAND} -E touch ${bench_asset_stamp}
  DEPENDS yelt_asset_fixture_writer
  VERBATIM)
yelt_asset_table(TARGET yelt_bench_assets SOURCE_DIR ${bench_asset_folder} NAMESPACE yelt::bench
                 FUNCTION bench_assets HEADER bench_assets.hpp DEPENDS ${bench_asset_stamp})
target_link_libraries(bench_assets PRIVATE yelt_bench_assets PkgConfig::BROTLIDEC)
