# Fails when the disassembly of any of FILES holds a fused multiply-add.
foreach(file ${FILES})
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${file}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${file}")
  endif()
  string(REGEX MATCHALL "[ \t](vfn?m(add|sub)[a-z0-9]*)[ \t]" found "${listing}")
  if(found)
    list(REMOVE_DUPLICATES found)
    message(FATAL_ERROR "${file} contains fused multiply-adds: ${found}")
  endif()
  message(STATUS "${file}: no fused multiply-add")
endforeach()
