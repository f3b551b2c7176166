# Which folders of the tree a build adds. On Windows only those in MRV_WINDOWS_PORTED (paths
# relative to the top of the tree), and the folders above them; everywhere else all of them.

# Sets `out` to TRUE when `folder` (relative to the top of the tree) is built. On Windows a folder
# that is not listed itself is added for a listed one below it (tools for tools/host), and adds
# only the listed ones through mrv_add_part.
function(mrv_part_built folder out)
  set(built FALSE)
  if(NOT WIN32 OR folder IN_LIST MRV_WINDOWS_PORTED)
    set(built TRUE)
  else()
    foreach(ported IN LISTS MRV_WINDOWS_PORTED)
      string(FIND "${ported}" "${folder}/" at)
      if(at EQUAL 0)
        set(built TRUE)
      endif()
    endforeach()
  endif()
  set(${out} ${built} PARENT_SCOPE)
endfunction()

# add_subdirectory(folder) for a folder of the current one, when that part is built.
function(mrv_add_part folder)
  file(RELATIVE_PATH part ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  mrv_part_built(${part} built)
  if(built)
    add_subdirectory(${folder})
  endif()
endfunction()
