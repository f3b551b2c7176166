# Every target of the project builds with these warnings; tests included.
function(mrv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
