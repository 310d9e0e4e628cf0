# Writes the ctest file of one test program: one ctest test per GoogleTest
# suite, run as the program with a filter for that suite. Run after every
# link of the program (see CMakeLists.txt), with PROGRAM, OUTPUT and TIMEOUT,
# and PER_TEST=ON for a program whose tests are whole runs.
#
# A suite, not a test, per process: starting a process costs about as much
# as most tests take, and the suites still run in parallel under ctest -j.
# Where one test is a whole setup.exe run or a table of kill trials, a suite
# takes minutes on one core while the others idle; there each test is its
# own entry, so the long tables spread over the cores.
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed: ${rc}")
endif()
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
# Suites that look at the files beside the test program, which every test
# program in this directory shares: one of them writes zqtrace.ini there while
# the other asserts that its own starts did not, so they never run together.
set(program_directory_suites "^(TraceTest|BesideProgramTest)$")
set(script "")
# The explorer's entries are each a sample of whole chains of runs, with
# the machine compared between them: twice the time of any other entry.
set(explorer_suites "ExplorerTest$")
macro(zq_add_entry entry filter)
  set(entry_timeout ${TIMEOUT})
  if(suite MATCHES "${explorer_suites}")
    math(EXPR entry_timeout "${TIMEOUT} * 2")
  endif()
  string(APPEND script
    "add_test([==[${entry}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${entry}]==] PROPERTIES TIMEOUT ${entry_timeout})\n")
  if(suite MATCHES "${program_directory_suites}")
    string(APPEND script
      "set_tests_properties([==[${entry}]==] PROPERTIES RESOURCE_LOCK program_directory)\n")
  endif()
endmacro()
foreach(line IN LISTS lines)
  # Suite lines start in the first column ("Suite." or "Typed/0.  # TypeParam = ...");
  # the tests under them are indented ("  Name" or "  Name/0  # GetParam() = ...").
  if(line MATCHES "^([^ ]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    if(NOT PER_TEST)
      zq_add_entry("${suite}" "${suite}.*")
    endif()
  elseif(PER_TEST AND line MATCHES "^  ([^ ]+)")
    zq_add_entry("${suite}.${CMAKE_MATCH_1}" "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${script}")
