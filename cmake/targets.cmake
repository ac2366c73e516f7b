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
