# Runs wavspec on a committed WAV file and compares the SHA-256 of the
# output with the pinned value.
#   cmake -DWAVSPEC=... -DINPUT=... -DPOINTS=... -DOUTPUT=... -DEXPECTED=... -P golden.cmake
execute_process(COMMAND ${WAVSPEC} ${INPUT} ${OUTPUT} ${POINTS}
                RESULT_VARIABLE status OUTPUT_VARIABLE console)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "wavspec exited with ${status}: ${console}")
endif()
file(SHA256 ${OUTPUT} actual)
if(NOT actual STREQUAL EXPECTED)
  message(FATAL_ERROR "output of ${INPUT} at ${POINTS} points has SHA-256 ${actual}, expected ${EXPECTED}")
endif()
