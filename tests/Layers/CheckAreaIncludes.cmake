# Fails when a file of a lower area includes a header of an area above it.
#
# Every area library exposes the whole source folder, so a header-only include
# upward still compiles; this check keeps the lower layers honest. Each line
# of the table names an area folder and the folders its files may include,
# mirroring what the area links in OruMac/CMakeLists.txt. A nested folder
# listed on its own line (Chat/Continuity) is checked by its own line only.
#
#   cmake -DROOT=<source folder> -P CheckAreaIncludes.cmake
set(_areas
  "Platform=Platform"
  "Errands/Runtime=Platform,Errands/Runtime"
  "Chat/Continuity=Platform,Chat/Continuity"
  "Client=Platform,Chat/Continuity,Errands/Runtime,Client"
  "Chat=Platform,Chat/Continuity,Errands/Runtime,Client,Chat"
  "Context=Platform,Context")
set(_nested "Errands/Runtime" "Chat/Continuity")

set(_faults "")
foreach(_line IN LISTS _areas)
  string(REPLACE "=" ";" _pair "${_line}")
  list(GET _pair 0 _area)
  list(GET _pair 1 _allowed)
  string(REPLACE "," ";" _allowed "${_allowed}")
  file(GLOB_RECURSE _files "${ROOT}/OruMac/${_area}/*.h" "${ROOT}/OruMac/${_area}/*.cpp")
  foreach(_file IN LISTS _files)
    file(RELATIVE_PATH _rel "${ROOT}/OruMac" "${_file}")
    set(_own TRUE)
    foreach(_n IN LISTS _nested)
      if(NOT _n STREQUAL _area AND _rel MATCHES "^${_n}/")
        set(_own FALSE) # a nested area has its own line
      endif()
    endforeach()
    if(NOT _own)
      continue()
    endif()
    file(STRINGS "${_file}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"OruMac/")
    foreach(_inc IN LISTS _includes)
      string(REGEX REPLACE "^[^\"]*\"OruMac/([^\"]*)\".*$" "\\1" _target "${_inc}")
      set(_ok FALSE)
      foreach(_a IN LISTS _allowed)
        if(_target MATCHES "^${_a}/[^/]+$")
          set(_ok TRUE)
        endif()
      endforeach()
      if(NOT _ok)
        string(APPEND _faults "  OruMac/${_rel} includes OruMac/${_target} (area ${_area} may include: ${_allowed})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(_faults)
  message(FATAL_ERROR "Includes reaching above their area:\n${_faults}")
endif()
message(STATUS "Every checked area includes only the areas below it.")
