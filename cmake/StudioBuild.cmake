# Project-wide compiler settings and the helpers every module uses to declare
# its tests and fuzz targets.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # The test programs' files are compiled with a precompiled header; the cache
  # takes them only when told that the header's macros and time stamps need not
  # be checked one by one (the header file itself is part of each file's key).
  set(ccache ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${ccache})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ccache})
endif()

add_compile_options(-Wall -Wextra)

if(STUDIO_SANITIZE)
  set(STUDIO_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${STUDIO_SANITIZER_FLAGS})
  add_link_options(${STUDIO_SANITIZER_FLAGS})
  # The test build links some 250 programs with their sanitizer and line
  # tables: gold links them in half the time of the default linker. Shared
  # libraries keep the default one, which exports only the symbols their
  # version scripts name (gold adds its own _end, _edata, __bss_start).
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -fuse-ld=gold")
endif()

# studio_widget_code()
# In the sanitized test build, the folders of the program's widget code (the
# studio, its widget library and its skin plug-in) compile at -O1: under the
# sanitizers that takes a third less time than -O2 for code that spends its
# time in Qt, and the media code the program drives (decoders, engine) keeps
# -O2. Test programs are -O0 either way (studio_add_gtest).
macro(studio_widget_code)
  if(STUDIO_SANITIZE)
    add_compile_options(-O1)
  endif()
endmacro()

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
# The command that runs a whole test program on a private X server of its
# own (tests/support: the tests' one way to an X server), followed by the
# program: add_test(NAME ... COMMAND ${STUDIO_ON_VIRTUAL_DISPLAY} <program>).
set(STUDIO_ON_VIRTUAL_DISPLAY sh ${PROJECT_SOURCE_DIR}/tests/support/run_on_virtual_display.sh
    $<TARGET_FILE:studio_on_virtual_display>)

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
# entry of its own (STUDIO_ON_VIRTUAL_DISPLAY below), so none is skipped.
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
  # Its precompiled headers are chosen once every target of the build is known.
  # (A deferred call reads its arguments when it runs: the name goes in as
  # written now.)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL studio_share_test_headers [[${name}]])")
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

# Precompiled headers shared by the test programs. Reading GoogleTest's and
# the standard library's headers is about a third of what compiling a media
# test file costs under the sanitizers; a precompiled set, built once, spares
# every test file most of that work. A set only holds for files compiled with
# the same code-model flags and macros, so there are two
# (studio_share_test_headers). A file that does not match its set still
# compiles, reading the headers itself, and -Winvalid-pch says why.
set(STUDIO_TEST_HEADERS gtest/gtest.h algorithm atomic chrono cmath condition_variable cstdint cstdio cstdlib
    cstring fstream functional map memory mutex random set sstream string thread vector)

# studio_test_header_owner(<name> [LIBS <lib>...])
# The target that builds one precompiled set. Test programs that hold C
# files (a public header compiled as C) need one for C as well; those files
# skip it (studio_share_test_headers), so it is a bare <stddef.h>.
function(studio_test_header_owner name)
  cmake_parse_arguments(H "" "" "LIBS" ${ARGN})
  set(text)
  foreach(header IN LISTS STUDIO_TEST_HEADERS)
    string(APPEND text "#include <${header}>\n")
  endforeach()
  set(dir ${CMAKE_BINARY_DIR}/test_headers)
  file(CONFIGURE OUTPUT ${dir}/${name}.h CONTENT "${text}")
  file(CONFIGURE OUTPUT ${dir}/${name}_c.h CONTENT "#include <stddef.h>\n")
  file(CONFIGURE OUTPUT ${dir}/${name}.cpp CONTENT "int main() { return 0; }\n")
  file(CONFIGURE OUTPUT ${dir}/${name}_c.c CONTENT "int studio_test_header_owner_c;\n")
  add_executable(${name} ${dir}/${name}.cpp ${dir}/${name}_c.c)
  target_link_libraries(${name} PRIVATE ${H_LIBS} GTest::gtest Threads::Threads)
  target_compile_options(${name} PRIVATE -O0)
  target_precompile_headers(${name} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${dir}/${name}.h>"
                            "$<$<COMPILE_LANGUAGE:C>:${dir}/${name}_c.h>")
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
endfunction()

# The Qt modules whose usage requirements target's compilation takes: those
# reached through its own links or through what its libraries pass on to it
# (a library's private links are link-only, "$<LINK_ONLY:...>", and pass no
# compile flags on), Qt's own modules' links included.
function(studio_compiled_qt_modules out target)
  set(queue)
  get_target_property(direct ${target} LINK_LIBRARIES)
  if(direct)
    list(APPEND queue ${direct})
  endif()
  set(seen)
  set(modules)
  while(queue)
    list(POP_FRONT queue item)
    if(item IN_LIST seen OR item MATCHES "^\\$<" OR NOT TARGET ${item})
      continue()
    endif()
    list(APPEND seen ${item})
    if(item MATCHES "^Qt5::(.*)$")
      list(APPEND modules ${CMAKE_MATCH_1})
    endif()
    get_target_property(passed ${item} INTERFACE_LINK_LIBRARIES)
    if(passed)
      list(APPEND queue ${passed})
    endif()
  endwhile()
  set(${out} ${modules} PARENT_SCOPE)
endfunction()

function(studio_share_test_headers name)
  # A precompiled set holds for a file only if the code model matches (Qt's
  # modules bring -fPIC, the other tests are -fPIE) and every macro defined
  # when it was made is defined alike for the file: the tests that take Qt
  # have a set made with Qt's core flags (every one of them takes the core).
  # Neither holds Qt's own headers: a set that size costs more to load than
  # the few Qt headers a test file reads.
  studio_compiled_qt_modules(modules ${name})
  if(Core IN_LIST modules)
    set(owner studio_test_headers_qt)
    set(owner_args LIBS Qt5::Core)
  else()
    set(owner studio_test_headers)
    set(owner_args)
  endif()
  if(NOT TARGET ${owner})
    studio_test_header_owner(${owner} ${owner_args})
  endif()
  # Loading a set costs about as much as reading a few headers, so the files
  # that hold no test and read no GoogleTest (helpers, C files that compile a
  # public header as C, Qt's generated meta-object file) go without.
  get_target_property(sources ${name} SOURCES)
  get_target_property(source_dir ${name} SOURCE_DIR)
  get_target_property(binary_dir ${name} BINARY_DIR)
  set(skip ${binary_dir}/${name}_autogen/mocs_compilation.cpp)
  foreach(source IN LISTS sources)
    if(NOT IS_ABSOLUTE ${source})
      set(source ${source_dir}/${source})
    endif()
    if(source MATCHES "\\.c$")
      list(APPEND skip ${source})
    elseif(EXISTS ${source})
      file(STRINGS ${source} uses REGEX "gtest|^(TEST|TYPED_TEST)" LIMIT_COUNT 1)
      if(NOT uses)
        list(APPEND skip ${source})
      endif()
    endif()
  endforeach()
  set_source_files_properties(${skip} TARGET_DIRECTORY ${name} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  target_precompile_headers(${name} REUSE_FROM ${owner})
  target_compile_options(${name} PRIVATE -Winvalid-pch)
endfunction()
