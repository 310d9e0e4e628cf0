# Writes the ctest file of one QTest program: one ctest test per test
# function, or per data row of a function that has rows, each run in a
# process of its own ("program function:tag"), so that every case gets a
# fresh system root. Run after every link of the program, with PROGRAM,
# OUTPUT, NAME (the prefix of the test names) and TIMEOUT.
execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen "${PROGRAM}" -datatags
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} -datatags failed: ${rc}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
  # "Class function" or "Class function tag words".
  if(line MATCHES "^[^ ]+ ([^ ]+)( (.+))?$")
    set(function "${CMAKE_MATCH_1}")
    set(tag "${CMAKE_MATCH_3}")
    if(tag STREQUAL "")
      set(selector "${function}")
    else()
      set(selector "${function}:${tag}")
    endif()
    set(test "${NAME}.${selector}")
    string(APPEND script
      "add_test([==[${test}]==] [==[${PROGRAM}]==] [==[${selector}]==])\n"
      "set_tests_properties([==[${test}]==] PROPERTIES TIMEOUT ${TIMEOUT})\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${script}")
