# kvr_add_resource_objects(<target> TYPE <type> RESOURCES <id> <file> [<id> <file> ...] [DEPENDS <target>...])
# An object library that carries the files as resources of the named <type>
# and the numeric ids, for every module that links it: compiled with windres
# into PE resources on Windows, and on other hosts into byte arrays that the
# virtual PC's module port finds in the same way.
if(WIN32)
  enable_language(RC)
endif()

function(kvr_add_resource_objects target)
  cmake_parse_arguments(ARG "" "TYPE" "RESOURCES;DEPENDS" ${ARGN})
  list(LENGTH ARG_RESOURCES count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "kvr_add_resource_objects(${target}): RESOURCES takes pairs of id and file")
  endif()
  set(files)
  set(lines)
  math(EXPR last "${count} - 1")
  foreach(index RANGE 0 ${last} 2)
    math(EXPR fileIndex "${index} + 1")
    list(GET ARG_RESOURCES ${index} id)
    list(GET ARG_RESOURCES ${fileIndex} file)
    list(APPEND files ${file})
    # The type in quotes: LANGUAGE is also a resource-script keyword. windres
    # reads a quoted type only when a memory flag follows it.
    list(APPEND lines "${id} \"${ARG_TYPE}\" MOVEABLE \"${file}\"")
  endforeach()

  if(WIN32)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    list(JOIN lines "\n" text)
    file(WRITE ${script} "${text}\n")
    add_library(${target} OBJECT ${script})
    set_source_files_properties(${script} PROPERTIES OBJECT_DEPENDS "${files}")
  else()
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
    add_custom_command(OUTPUT ${source}
      COMMAND ${CMAKE_COMMAND} -DOUTPUT=${source} -DTYPE=${ARG_TYPE} "-DRESOURCES=${ARG_RESOURCES}"
              -P ${PROJECT_SOURCE_DIR}/cmake/EmbedResources.cmake
      DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/EmbedResources.cmake
      VERBATIM)
    add_library(${target} OBJECT ${source})
    target_link_libraries(${target} PUBLIC kvr_platform)
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
endfunction()
