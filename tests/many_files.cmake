# The README's recipe for many files, run as written on three copies of the
# example (one name with a blank) with wavspec on PATH: each WAV gets its
# own .spectrum with the records a single run writes.
#   cmake -DWAVSPEC=... -DINPUT=... -DWORK=... -P many_files.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/a ${WORK}/b)
foreach(name a/one.wav "a/two words.wav" b/three.wav)
  configure_file(${INPUT} "${WORK}/${name}" COPYONLY)
endforeach()
get_filename_component(bindir ${WAVSPEC} DIRECTORY)
set(ENV{PATH} "${bindir}:$ENV{PATH}")

execute_process(COMMAND find . -name "*.wav"
                COMMAND parallel --will-cite wavspec {} {.}.spectrum 1024
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status OUTPUT_VARIABLE console)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the recipe failed with ${status}: ${console}")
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
