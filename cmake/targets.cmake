# qmv_collect_targets(<dir> <out>): the targets defined below one folder, sub-folders included.
# The test-code check of cmake/qmv.cmake and the build's record (cmake/record.cmake) walk them.
function(qmv_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    qmv_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# qmv_link_entry_name(<entry> <out>): the name that one entry of a link list names:
# $<LINK_ONLY:x>, $<BUILD_INTERFACE:x> and a condition $<cond:x> name x (a condition may hold
# in some build, so it counts); CMake's directory markers (::@...) and entries that hold other
# generator expressions name none (empty). Whether the name is a target is the caller's to ask.
function(qmv_link_entry_name entry out)
  if(entry MATCHES "^::@")
    set(entry "")
  endif()
  while(entry MATCHES "^\\$<(LINK_ONLY|BUILD_INTERFACE|\\$<[^<>]*>):(.*)>$")
    set(entry "${CMAKE_MATCH_2}")
  endwhile()
  string(REGEX REPLACE "::@\\(.*\\)$" "" entry "${entry}")
  if(entry MATCHES "[$<>]")
    set(entry "")
  endif()
  set(${out} "${entry}" PARENT_SCOPE)
endfunction()
