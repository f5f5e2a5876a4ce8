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

# In a sanitized build, a float converted to an integer past its range also
# stops the program: g++'s -fsanitize=undefined leaves that check out. For
# the code that turns rates and times from outside input into integers.
function(studio_check_float_casts)
  if(STUDIO_SANITIZE)
    foreach(target ${ARGN})
      target_compile_options(${target} PRIVATE -fsanitize=float-cast-overflow)
    endforeach()
  endif()
endfunction()

find_package(Threads REQUIRED)
if(STUDIO_TESTS OR STUDIO_BENCH)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# Media code: results must not depend on fused multiply-adds.
function(studio_media_target target)
  target_compile_options(${target} PRIVATE -ffp-contract=off)
endfunction()

# studio_tier_flags(<source>...)
# A vector kernel's file is named after its tier (x_mmx.cpp, x_sse.cpp,
# x_sse2.cpp, x_sse41.cpp, x_avx2.cpp) and compiled with that tier's flag; the
# dispatch to it lives in baseline code.
function(studio_tier_flags)
  foreach(src IN LISTS ARGN)
    get_filename_component(stem ${src} NAME_WE)
    if(stem MATCHES "_avx2$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS -mavx2)
    elseif(stem MATCHES "_sse41$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS -msse4.1)
    elseif(stem MATCHES "_sse2$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS -msse2)
    elseif(stem MATCHES "_sse$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS -msse)
    elseif(stem MATCHES "_mmx$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS -mmmx)
    endif()
  endforeach()
endfunction()

# studio_add_library(<name> STATIC|SHARED|OBJECT SOURCES <file>...
#                    [ROOT <folder>] [PUBLIC_LIBS <lib>...] [PRIVATE_LIBS <lib>...] [MEDIA])
# The one shape of a module's library:
# - the module's include/ folder (when it has one) is all that dependents see;
# - ROOT (default: the module's folder) is the private include root: the
#   module's internal headers are named by their path below it, for example
#   "avc/avc_decoder.h" below gorvel/, so two internal headers of the same
#   name never clash and nothing outside the deliverable reaches them;
# - sources are compiled with their tier's flag (studio_tier_flags);
# - MEDIA turns off fused multiply-adds (studio_media_target).
# A static library is position-independent, since shared libraries link it.
function(studio_add_library name kind)
  cmake_parse_arguments(L "MEDIA" "ROOT" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} ${kind} ${L_SOURCES})
  studio_tier_flags(${L_SOURCES})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  if(NOT L_ROOT)
    set(L_ROOT ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  target_include_directories(${name} PRIVATE ${L_ROOT})
  if(L_PUBLIC_LIBS)
    target_link_libraries(${name} PUBLIC ${L_PUBLIC_LIBS})
  endif()
  if(L_PRIVATE_LIBS)
    target_link_libraries(${name} PRIVATE ${L_PRIVATE_LIBS})
  endif()
  if(L_MEDIA)
    studio_media_target(${name})
  endif()
endfunction()

set(STUDIO_BENCH_DIR ${CMAKE_BINARY_DIR}/bench)

# studio_add_bench(<name> SOURCES <file>... [LIBS <lib>...] [ROOT <folder>])
# A benchmark program, built with STUDIO_BENCH into <build>/bench (never into
# the program folder bin/). It links the shared test helpers.
function(studio_add_bench name)
  if(NOT STUDIO_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "ROOT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} studio_test_support Threads::Threads)
  if(B_ROOT)
    target_include_directories(${name} PRIVATE ${B_ROOT})
  endif()
  target_compile_definitions(${name} PRIVATE STUDIO_MEDIA_DIR="${STUDIO_MEDIA_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${STUDIO_BENCH_DIR})
endfunction()

set(STUDIO_TEST_DIR ${CMAKE_BINARY_DIR}/tests)
set(STUDIO_GTEST_RESULTS ${CMAKE_BINARY_DIR}/gtest-results)
set(STUDIO_MEDIA_DIR ${CMAKE_BINARY_DIR}/media)

# studio_add_gtest(<name> LABEL <module> SOURCES ... [LIBS ...] [ROOT <folder>] [MEDIA] [GUI]
#                  [ISOLATED] [SERIAL])
# A GoogleTest executable, registered with CTest as <module>.<name>: one
# process runs all its cases, as a sanitized process costs about a second to
# start and to check for leaks at its end. Each case's result goes to
# ${STUDIO_GTEST_RESULTS}/<module>/<name>.xml, where scripts/check_skips.cmake
# reads the skipped ones. ISOLATED registers the cases one by one instead,
# each in a process of its own, for cases that read state a process fixes at
# its first use. It links the shared test helpers (studio_test.h). ROOT is
# the private include root of the module under test (see studio_add_library).
# MEDIA makes the cases wait for the generated media set; the test code finds
# it through studio_test::MediaPath. GUI runs the cases in Qt's offscreen platform.
# SERIAL runs the test with no other test beside it, for tests that measure
# real time (what a loaded machine delays is what they check).
# X11_CASES is a GoogleTest pattern of cases that need a real X server: they are
# left out of the offscreen cases, and the module runs them under Xvfb in an
# entry of its own (kestrin/tests/run_under_xvfb.sh), so none is skipped.
function(studio_add_gtest name)
  if(NOT STUDIO_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "MEDIA;GUI;ISOLATED;SERIAL" "LABEL;TIMEOUT;ROOT;X11_CASES" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} studio_test_support GTest::gtest GTest::gtest_main
                        Threads::Threads)
  if(T_ROOT)
    target_include_directories(${name} PRIVATE ${T_ROOT})
  endif()
  target_compile_definitions(${name} PRIVATE STUDIO_MEDIA_DIR="${STUDIO_MEDIA_DIR}")
  # The test files themselves are not optimised: with GoogleTest's macros
  # under the sanitizers, -O0 compiles in half the time of -O1, and the work
  # a test does runs in the libraries it links, which keep the build's
  # optimisation.
  target_compile_options(${name} PRIVATE -O0)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${STUDIO_TEST_DIR})
  set(props LABELS ${T_LABEL})
  if(T_MEDIA)
    list(APPEND props FIXTURES_REQUIRED media)
  endif()
  if(T_GUI)
    # Widgets run in Qt's offscreen platform; no display is needed.
    list(APPEND props ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  endif()
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(T_ISOLATED)
    if(NOT T_TIMEOUT)
      set(T_TIMEOUT 300)
    endif()
    set(filter)
    if(T_X11_CASES)
      set(filter TEST_FILTER "-${T_X11_CASES}")
    endif()
    gtest_discover_tests(${name} TEST_PREFIX "${T_LABEL}." DISCOVERY_MODE PRE_TEST
                         DISCOVERY_TIMEOUT 60 ${filter} PROPERTIES ${props} TIMEOUT ${T_TIMEOUT})
    return()
  endif()
  # The whole executable's time: the largest take a few minutes on two cores.
  if(NOT T_TIMEOUT OR T_TIMEOUT LESS 1500)
    set(T_TIMEOUT 1500)
  endif()
  set(filter)
  if(T_X11_CASES)
    set(filter "--gtest_filter=-${T_X11_CASES}")
  endif()
  add_test(NAME ${T_LABEL}.${name}
           COMMAND ${name} ${filter} --gtest_also_run_disabled_tests
                   --gtest_output=xml:${STUDIO_GTEST_RESULTS}/${T_LABEL}/${name}.xml)
  set_tests_properties(${T_LABEL}.${name} PROPERTIES ${props} TIMEOUT ${T_TIMEOUT})
endfunction()

# studio_add_fuzz(<name> LABEL <module> SOURCES ... [LIBS ...] [SEEDS path...]
#                 [ITERATIONS n] [MAX_LEN bytes] [ROOT <folder>] [MEDIA])
# A fuzz target (LLVMFuzzerTestOneInput) built with the project's replay and
# mutation driver. CTest replays every seed and then runs a bounded, seeded
# mutation loop under the sanitizers of the build.
function(studio_add_fuzz name)
  if(NOT STUDIO_TESTS)
    return()
  endif()
  cmake_parse_arguments(F "MEDIA" "LABEL;ITERATIONS;MAX_LEN;TIMEOUT;ROOT" "SOURCES;LIBS;SEEDS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} studio_fuzz_driver Threads::Threads)
  if(F_ROOT)
    target_include_directories(${name} PRIVATE ${F_ROOT})
  endif()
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
