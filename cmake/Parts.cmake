# Which folders of the tree a build adds. On Windows only those in MRV_WINDOWS_PORTED (paths
# relative to the top of the tree); everywhere else all of them.

# Sets `out` to TRUE when `folder` (relative to the top of the tree) is built.
function(mrv_part_built folder out)
  if(NOT WIN32 OR folder IN_LIST MRV_WINDOWS_PORTED)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# add_subdirectory(folder) for a folder of the current one, when that part is built.
function(mrv_add_part folder)
  file(RELATIVE_PATH part ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  mrv_part_built(${part} built)
  if(built)
    add_subdirectory(${folder})
  endif()
endfunction()
