# Read by CMake once per enabled language, after the compiler's default flags are known and before
# they become cache entries: every -g turns into -g0. Safe to apply more than once.
foreach(lang C CXX)
  foreach(config "" _DEBUG _RELEASE _RELWITHDEBINFO _MINSIZEREL)
    string(REGEX REPLACE "(^| )-g( |$)" "\\1-g0\\2" CMAKE_${lang}_FLAGS${config}_INIT
      "${CMAKE_${lang}_FLAGS${config}_INIT}")
  endforeach()
endforeach()
