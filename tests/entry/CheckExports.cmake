# Compares the dynamic symbols a shared library defines with the expected names.
# cmake -DLIBRARY=<file> -DEXPECTED=<name,name,...> -DNM=<nm> -P CheckExports.cmake
if(NOT NM)
  set(NM nm)
endif()
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()

# Each line: address, kind, name (and @version for versioned symbols).
set(found "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] +([^ @]+)")
    list(APPEND found "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT found)

string(REPLACE "," ";" expected "${EXPECTED}")
list(SORT expected)

if(NOT found STREQUAL expected)
  list(JOIN found "\n  " foundText)
  list(JOIN expected "\n  " expectedText)
  message(FATAL_ERROR "${LIBRARY} exports\n  ${foundText}\nbut should export exactly\n  ${expectedText}")
endif()
message(STATUS "${LIBRARY}: exports exactly ${EXPECTED}")
