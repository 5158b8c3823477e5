# The README's recipe for many files, run as written on three copies of the
# example (one name with a blank) and a file that is no WAV, with wavspec on
# PATH: each WAV gets its own .spectrum with the records a single run
# writes, the console has one line per file (its name, a tab, what wavspec
# said), and the recipe's status counts the file that failed.
#   cmake -DWAVSPEC=... -DINPUT=... -DWORK=... -P many_files.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/a ${WORK}/b)
foreach(name a/one.wav "a/two words.wav" b/three.wav)
  configure_file(${INPUT} "${WORK}/${name}" COPYONLY)
endforeach()
file(WRITE ${WORK}/b/broken.wav "no WAV")
get_filename_component(bindir ${WAVSPEC} DIRECTORY)
set(ENV{PATH} "${bindir}:$ENV{PATH}")

execute_process(COMMAND find . -name "*.wav"
                COMMAND parallel --will-cite --tag "wavspec {} {.}.spectrum 1024 && echo"
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status OUTPUT_VARIABLE console)
if(NOT status EQUAL 1)
  message(FATAL_ERROR "the recipe ended ${status}, not 1 (the one broken file): ${console}")
endif()

# Sorted, as the jobs finish in any order.
string(REPLACE "\n" ";" lines "${console}")
list(REMOVE_ITEM lines "")
list(SORT lines)
set(summary "Performing 1024 point FFTs on a 16-bit wave file with 128000 samples")
set(expected_lines "./a/one.wav\t${summary}" "./a/two words.wav\t${summary}"
                   "./b/broken.wav\tInput file does not seem to be a .wav file" "./b/three.wav\t${summary}")
if(NOT lines STREQUAL expected_lines OR NOT console MATCHES "\n$")
  message(FATAL_ERROR "not one line per file:\n${console}")
endif()

execute_process(COMMAND ${WAVSPEC} ${INPUT} ${WORK}/single.spectrum 1024 OUTPUT_QUIET RESULT_VARIABLE status)
file(SHA256 ${WORK}/single.spectrum expected)
foreach(name a/one a/two\ words b/three)
  if(NOT EXISTS "${WORK}/${name}.spectrum")
    message(FATAL_ERROR "${name}.spectrum was not written: ${console}")
  endif()
  file(SHA256 "${WORK}/${name}.spectrum" actual)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${name}.spectrum differs from a single run's output")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
