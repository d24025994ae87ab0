# opal_headers(TARGET FOLDER [ONLY ENTRY ...])
# Lets TARGET, and what links it, include the headers of FOLDER (a folder of
# the checkout) as "FOLDER/Name.h", and nothing else of the checkout. ONLY
# narrows that to some entries of FOLDER (headers or sub-folders), for a
# folder whose parts belong to several targets.
#
# The checkout's top is on no include path: each target gets a folder of its
# own in the build tree that holds links to its headers alone, so a source
# that includes a header of a target it does not link fails to build. An
# executable keeps its folder to itself; a library hands it on to what links
# it.
function(opal_headers target folder)
  cmake_parse_arguments(H "" "" "ONLY" ${ARGN})
  set(base ${CMAKE_BINARY_DIR}/include/${target})
  set(source ${PROJECT_SOURCE_DIR}/${folder})
  if(NOT IS_DIRECTORY ${source})
    message(FATAL_ERROR "opal_headers(${target}): no folder ${folder}")
  endif()
  # Links left by an earlier configuration go first (the removal does not
  # follow them into the sources), so a header that was taken away or moved
  # to another target is no longer found.
  file(REMOVE_RECURSE ${base})
  if(H_ONLY)
    file(MAKE_DIRECTORY ${base}/${folder})
    foreach(entry IN LISTS H_ONLY)
      if(NOT EXISTS ${source}/${entry})
        message(FATAL_ERROR "opal_headers(${target}): no ${folder}/${entry}")
      endif()
      file(CREATE_LINK ${source}/${entry} ${base}/${folder}/${entry} SYMBOLIC)
    endforeach()
  else()
    get_filename_component(parent ${base}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${source} ${base}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${base})
  elseif(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${base})
  else()
    target_include_directories(${target} PUBLIC ${base})
  endif()
endfunction()
