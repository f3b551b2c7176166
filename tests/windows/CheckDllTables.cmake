# cmake -DOBJDUMP=<triple>-objdump -DDLL=<file> -DEXPORTS=<names> -DMODULES=<dlls> -P this file
#
# Fails unless the DLL exports exactly EXPORTS (by name, undecorated) and imports nothing but the
# system DLLs below and MODULES. Names of DLLs compare without case, as Windows loads them.
cmake_minimum_required(VERSION 3.25)
set(system_dlls advapi32.dll bcrypt.dll crypt32.dll kernel32.dll msvcrt.dll ws2_32.dll)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${status}")
endif()

# Export lines look like "\t[   0] Name"; brackets would upset CMake's lists, so they go first.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([^\n]+\n)*)" unused "${dump}")
string(REGEX REPLACE "[ \t]*\\[ *[0-9]+\\] ([^\n]+)\n" "\\1;" exports "${CMAKE_MATCH_1}")
list(FILTER exports EXCLUDE REGEX "^$")
list(SORT exports)
set(expected ${EXPORTS})
list(SORT expected)
if(NOT exports STREQUAL expected)
  message(FATAL_ERROR "exports of ${DLL}:\n  ${exports}\nexpected:\n  ${expected}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${dump}")
string(TOLOWER "${system_dlls};${MODULES}" allowed)
set(forbidden "")
foreach(line IN LISTS import_lines)
  string(REGEX REPLACE "^DLL Name: " "" name "${line}")
  string(TOLOWER "${name}" lower)
  if(NOT lower IN_LIST allowed)
    list(APPEND forbidden "${name}")
  endif()
endforeach()
if(forbidden)
  message(FATAL_ERROR "${DLL} imports from DLLs outside the allowed set: ${forbidden}")
endif()
list(LENGTH exports export_count)
list(LENGTH import_lines import_count)
message(STATUS "${DLL}: ${export_count} exports, ${import_count} imported DLLs, all allowed")
