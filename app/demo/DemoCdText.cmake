# Writes the demo disc's titles into its cue sheet as CD-Text (PERFORMER and
# TITLE lines), so that a player without the disc's information file, such as
# an installed one on its first run, shows them too. The titles come from the
# information file the build puts beside the player.
file(STRINGS ${SRC} info)
set(disc "")
foreach(line IN LISTS info)
  if(line MATCHES "^Title=(.*)$")
    set(disc "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^Track([0-9]+)=(.*)$")
    set(title_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endif()
endforeach()

# "Artist / Album", as the player joins CD-Text's performer and title.
set(out "")
string(FIND "${disc}" " / " slash)
if(slash GREATER -1)
  string(SUBSTRING "${disc}" 0 ${slash} performer)
  math(EXPR rest "${slash} + 3")
  string(SUBSTRING "${disc}" ${rest} -1 album)
  string(APPEND out "PERFORMER \"${performer}\"\n")
else()
  set(album "${disc}")
endif()
string(APPEND out "TITLE \"${album}\"\n")

file(STRINGS ${CUE} cue)
foreach(line IN LISTS cue)
  if(line MATCHES "^(PERFORMER|TITLE) " OR line MATCHES "^    TITLE ")
    continue() # titles of an earlier run
  endif()
  string(APPEND out "${line}\n")
  if(line MATCHES "^  TRACK 0*([0-9]+) AUDIO$")
    math(EXPR index "${CMAKE_MATCH_1} - 1")
    if(DEFINED title_${index})
      string(APPEND out "    TITLE \"${title_${index}}\"\n")
    endif()
  endif()
endforeach()
file(WRITE ${CUE} "${out}")
