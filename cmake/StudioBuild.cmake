# Project-wide compiler settings and the helpers every module uses to declare
# its tests and fuzz targets.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra)

if(STUDIO_SANITIZE)
  set(STUDIO_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${STUDIO_SANITIZER_FLAGS})
  add_link_options(${STUDIO_SANITIZER_FLAGS})
endif()

find_package(Threads REQUIRED)
if(STUDIO_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# Media code: results must not depend on fused multiply-adds.
function(studio_media_target target)
  target_compile_options(${target} PRIVATE -ffp-contract=off)
endfunction()

set(STUDIO_TEST_DIR ${CMAKE_BINARY_DIR}/tests)
set(STUDIO_MEDIA_DIR ${CMAKE_BINARY_DIR}/media)

# studio_add_gtest(<name> LABEL <module> SOURCES ... [LIBS ...] [MEDIA])
# A GoogleTest executable whose cases are registered with CTest one by one,
# labelled by module. MEDIA makes the cases wait for the generated media set;
# the test code finds it through the STUDIO_MEDIA_DIR definition.
function(studio_add_gtest name)
  if(NOT STUDIO_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "MEDIA" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE STUDIO_MEDIA_DIR="${STUDIO_MEDIA_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${STUDIO_TEST_DIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(props LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  if(T_MEDIA)
    list(APPEND props FIXTURES_REQUIRED media)
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${T_LABEL}." DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# studio_add_fuzz(<name> LABEL <module> SOURCES ... [LIBS ...] [SEEDS path...]
#                 [ITERATIONS n] [MAX_LEN bytes] [MEDIA])
# A fuzz target (LLVMFuzzerTestOneInput) built with the project's replay and
# mutation driver. CTest replays every seed and then runs a bounded, seeded
# mutation loop under the sanitizers of the build.
function(studio_add_fuzz name)
  if(NOT STUDIO_TESTS)
    return()
  endif()
  cmake_parse_arguments(F "MEDIA" "LABEL;ITERATIONS;MAX_LEN;TIMEOUT" "SOURCES;LIBS;SEEDS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} studio_fuzz_driver Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${STUDIO_TEST_DIR})
  if(NOT F_ITERATIONS)
    set(F_ITERATIONS 20000)
  endif()
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 65536)
  endif()
  if(NOT F_TIMEOUT)
    set(F_TIMEOUT 600)
  endif()
  add_test(NAME ${F_LABEL}.fuzz.${name}
           COMMAND ${name} --iterations=${F_ITERATIONS} --max-len=${F_MAX_LEN} ${F_SEEDS})
  # LABELS takes a list, which a flat property list cannot carry.
  set_property(TEST ${F_LABEL}.fuzz.${name} PROPERTY LABELS ${F_LABEL} fuzz)
  set(props TIMEOUT ${F_TIMEOUT})
  if(F_MEDIA)
    list(APPEND props FIXTURES_REQUIRED media)
  endif()
  set_tests_properties(${F_LABEL}.fuzz.${name} PROPERTIES ${props})
endfunction()
