# Puts the demo disc's information file beside the player, named by the disc
# identifier that opal-cli computes for the demo image. An existing file (one
# the user may have edited) is left alone.
execute_process(COMMAND ${CLI} toc --image ${CUE} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
string(REGEX MATCH "discid ([0-9a-f]+)" found "${out}")
if(NOT rc EQUAL 0 OR NOT CMAKE_MATCH_1)
  message(WARNING "demo disc identifier not found; no titles for the demo disc")
  return()
endif()
set(target ${DEST}/${CMAKE_MATCH_1}.cddb)
if(NOT EXISTS ${target})
  configure_file(${SRC} ${target} COPYONLY)
endif()
