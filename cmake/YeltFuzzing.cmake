# The build of the libFuzzer targets (-DYELT_BUILD_FUZZ=ON): every source is compiled as the
# program's is, with clang, instrumented for coverage and with AddressSanitizer and
# UndefinedBehaviorSanitizer; fuzz/ then adds one program per target over the program's own
# libraries. Only the fuzz targets are built (scripts/fuzz.sh builds yelt_fuzzers).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "YELT_BUILD_FUZZ needs clang (libFuzzer): configure with "
                      "-DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14")
endif()
if(YELT_SANITIZE)
  message(FATAL_ERROR "YELT_BUILD_FUZZ brings its own sanitizers; leave YELT_SANITIZE off")
endif()

include(YeltStdExpected)

# clang 14 cannot emit the function sanitizer's checks for coroutines ("Cannot represent a
# difference across sections"), which the runtime and the commands are; every other check of
# -fsanitize=undefined stays.
set(YELT_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize=function
                         -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_compile_options(-fsanitize=fuzzer-no-link ${YELT_FUZZ_SANITIZERS})
add_link_options(${YELT_FUZZ_SANITIZERS})
# GCC's function-target pragmas (the byte-array kernels) mean nothing to clang.
add_compile_options(-Wno-unknown-pragmas)
