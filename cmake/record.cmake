# The build's own record of its packages, read by tools/include_check.py (CTest
# qmv_include_check) and tools/deps.py.
#
# - CMake's file API code model (.cmake/api/v1/reply/ in the build folder): every target, its
#   sources (target_sources too), include folders and the line that defines it.
# - qmv_record.json in the build folder: for every target that the project defines (in the
#   root CMakeLists.txt and in every folder it adds, whatever its name, sub-folders included;
#   custom targets left out), its folder, its link libraries with variables and generator
#   expressions resolved, the QMV_* properties of cmake/qmv.cmake (QMV_PACKAGE, QMV_TEST_CODE,
#   QMV_DEPS, QMV_LINK_ONLY, QMV_LINK_ONLY_WHY); the alias names that those DEPS and links
#   use, each with the target it stands for; and the layers (folders and targets) and
#   exceptions of cmake/layers.cmake.
#
# The file API reads its queries when cmake starts: the configure step that first writes the
# query writes no code model yet, and the include check then runs cmake once more on the folder.
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)

set(QMV_FILE_API_QUERY ${CMAKE_BINARY_DIR}/.cmake/api/v1/query/codemodel-v2)
if(NOT EXISTS ${QMV_FILE_API_QUERY})
  file(WRITE ${QMV_FILE_API_QUERY} "")
endif()

# A JSON string of a text.
function(qmv_record_string text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# A JSON array of the items of a list.
function(qmv_record_array items out)
  set(json)
  foreach(item IN LISTS items)
    qmv_record_string("${item}" item)
    list(APPEND json "${item}")
  endforeach()
  list(JOIN json ", " json)
  set(${out} "[${json}]" PARENT_SCOPE)
endfunction()

function(qmv_record_write)
  qmv_collect_targets(${PROJECT_SOURCE_DIR} targets)
  set(entries)
  set(aliases)
  set(alias_entries)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    # The folder of its CMakeLists.txt: the code model leaves out an interface library without
    # sources.
    get_target_property(dir ${t} SOURCE_DIR)
    qmv_record_string("${dir}" dir)
    set(fields "\"SOURCE_DIR\": ${dir}")
    foreach(prop QMV_PACKAGE QMV_TEST_CODE QMV_DEPS QMV_LINK_ONLY QMV_LINK_ONLY_WHY)
      qmv_record_string("$<TARGET_GENEX_EVAL:${t},$<TARGET_PROPERTY:${t},${prop}>>" value)
      list(APPEND fields "\"${prop}\": ${value}")
    endforeach()
    # Link libraries as the build resolves them (lists with ";").
    set(props INTERFACE_LINK_LIBRARIES)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(PREPEND props LINK_LIBRARIES)
    endif()
    foreach(prop IN LISTS props)
      list(APPEND fields
           "\"${prop}\": \"$<TARGET_GENEX_EVAL:${t},$<TARGET_PROPERTY:${t},${prop}>>\"")
    endforeach()
    # An ALIAS target named in the DEPS or a link: the check judges it as the target it
    # stands for.
    foreach(prop QMV_DEPS QMV_LINK_ONLY ${props})
      get_target_property(items ${t} ${prop})
      foreach(item IN LISTS items)
        qmv_link_entry_name("${item}" name)
        if(name AND TARGET "${name}" AND NOT "${name}" IN_LIST aliases)
          get_target_property(aliased "${name}" ALIASED_TARGET)
          if(aliased)
            list(APPEND aliases "${name}")
            qmv_record_string("${name}" alias)
            qmv_record_string("${aliased}" aliased)
            list(APPEND alias_entries "    ${alias}: ${aliased}")
          endif()
        endif()
      endforeach()
    endforeach()
    list(JOIN fields ", " fields)
    list(APPEND entries "    \"${t}\": {${fields}}")
  endforeach()
  list(JOIN entries ",\n" entries)

  list(JOIN alias_entries ",\n" alias_entries)

  set(layers)
  get_property(names GLOBAL PROPERTY QMV_LAYERS)
  foreach(name IN LISTS names)
    get_property(folders GLOBAL PROPERTY QMV_LAYER_${name}_FOLDERS)
    get_property(members GLOBAL PROPERTY QMV_LAYER_${name}_TARGETS)
    qmv_record_array("${folders}" folders)
    qmv_record_array("${members}" members)
    list(APPEND layers
         "    {\"name\": \"${name}\", \"folders\": ${folders}, \"targets\": ${members}}")
  endforeach()
  list(JOIN layers ",\n" layers)
  set(exceptions)
  get_property(count GLOBAL PROPERTY QMV_LAYER_EXCEPTION_COUNT)
  if(count)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      set(fields)
      foreach(part FROM TO WHY)
        get_property(value GLOBAL PROPERTY QMV_LAYER_EXCEPTION_${i}_${part})
        if(part STREQUAL "WHY")
          qmv_record_string("${value}" value)
        else()
          qmv_record_array("${value}" value)
        endif()
        list(APPEND fields "\"${part}\": ${value}")
      endforeach()
      list(JOIN fields ", " fields)
      list(APPEND exceptions "    {${fields}}")
    endforeach()
  endif()
  list(JOIN exceptions ",\n" exceptions)
  qmv_record_string("${PROJECT_SOURCE_DIR}" source)
  string(CONCAT json "{\n  \"source\": ${source},\n"
                     "  \"targets\": {\n${entries}\n  },\n"
                     "  \"aliases\": {\n${alias_entries}\n  },\n"
                     "  \"layers\": [\n${layers}\n  ],\n"
                     "  \"exceptions\": [\n${exceptions}\n  ]\n}\n")
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/qmv_record.json CONTENT "${json}")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qmv_record_write)
