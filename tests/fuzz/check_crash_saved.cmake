# Runs the crashing fuzz target from a seed that does not crash and checks
# that the driver saved the mutated input that did, under its hash name, and
# that the saved file replays to the same crash.
#   cmake -DTARGET=<crash target> -DWORK=<scratch folder> -P check_crash_saved.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/seeds" "${WORK}/crashes")
file(WRITE "${WORK}/seeds/a" "AAAA")
set(ENV{STUDIO_FUZZ_CRASH_DIR} "${WORK}/crashes")
execute_process(COMMAND "${TARGET}" --iterations=100000 "${WORK}/seeds"
                RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
if(rc EQUAL 0)
  message(FATAL_ERROR "the target did not crash")
endif()
file(GLOB saved "${WORK}/crashes/*")
list(LENGTH saved count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one saved input, found ${count}: ${saved}\n${err}")
endif()
get_filename_component(name "${saved}" NAME)
if(NOT name MATCHES "^crash-[0-9a-f]+$")
  message(FATAL_ERROR "saved input has no hash name: ${name}")
endif()
string(FIND "${err}" "crashing input saved as ${saved}" at)
if(at LESS 0)
  message(FATAL_ERROR "the driver did not print the saved file's path:\n${err}")
endif()
file(READ "${saved}" head LIMIT 1)
if(NOT head STREQUAL "B")
  message(FATAL_ERROR "saved input does not start with the crashing byte: '${head}'")
endif()
# The saved file alone, as a seed, crashes again and is saved under the same
# name.
file(RENAME "${saved}" "${WORK}/replay")
execute_process(COMMAND "${TARGET}" --iterations=0 "${WORK}/replay"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0 OR NOT EXISTS "${saved}")
  message(FATAL_ERROR "the saved input does not replay to the crash")
endif()
