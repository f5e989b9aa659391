# Configures small projects made of stand-in areas and checks that the build
# takes an area standing on those before it in the order, and refuses one
# that stands on a later area, on an area not made yet, or that has no place
# in the order; a group area (one name for the areas in its sub-folders) is
# held to its own place the same way.
#
#   cmake -DSOURCE_DIR=<project root> -DWORK_DIR=<scratch folder> -P AreaOrder.cmake
foreach(_v SOURCE_DIR WORK_DIR)
  if(NOT DEFINED ${_v})
    message(FATAL_ERROR "AreaOrder.cmake needs -D${_v}=...")
  endif()
endforeach()
set(_root ${WORK_DIR}/area-order)
file(REMOVE_RECURSE ${_root})
foreach(_d Platform Memory Skills Gadgets Errands/Tools/Common Errands/Tools/Web)
  string(REPLACE "/" "" _n ${_d})
  file(WRITE ${_root}/src/${_d}/${_n}Probe.cpp "int ${_n}Probe() { return 0; }\n")
endforeach()

# `areas` is the body of the project's list file after the set-up; `expect`
# is "build" or a text the refusal must contain.
function(check_case name areas expect)
  file(WRITE ${_root}/src/CMakeLists.txt
       "cmake_minimum_required(VERSION 3.25)\nproject(AreaOrderProbe CXX)\n"
       "function(oru_unity_alone sources)\nendfunction()\nfunction(oru_use_pch target)\nendfunction()\n"
       "include(${SOURCE_DIR}/cmake/OruArea.cmake)\n${areas}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${_root}/src -B ${_root}/build-${name}
                  RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  string(REGEX REPLACE "[ \n]+" " " _flat "${_out}")
  if(expect STREQUAL "build")
    if(NOT _status EQUAL 0)
      message(FATAL_ERROR "${name}: the areas should configure, but did not:\n${_out}")
    endif()
  elseif(_status EQUAL 0)
    message(FATAL_ERROR "${name}: the areas should be refused, but configured")
  else()
    string(FIND "${_flat}" "${expect}" _at)
    if(_at EQUAL -1)
      message(FATAL_ERROR "${name}: refused, but not with \"${expect}\":\n${_out}")
    endif()
  endif()
  message(STATUS "${name}: as expected")
endfunction()

check_case(downward
  "oru_area(NAME OruPlatform DIR Platform)\noru_area(NAME OruMemory DIR Memory LIBS OruPlatform)\noru_area(NAME OruSkills DIR Skills LIBS OruMemory OruPlatform)"
  build)
# Memory and Skills are both subsystems: only their order decides.
check_case(against-the-order
  "oru_area(NAME OruPlatform DIR Platform)\noru_area(NAME OruSkills DIR Skills LIBS OruPlatform)\noru_area(NAME OruMemory DIR Memory LIBS OruSkills)"
  "OruMemory (oru/Memory) may not link OruSkills (oru/Skills)")
check_case(not-made-yet
  "oru_area(NAME OruPlatform DIR Platform)\noru_area(NAME OruMemory DIR Memory LIBS OruSkills)\noru_area(NAME OruSkills DIR Skills)"
  "links OruSkills, which is not made before it")
check_case(no-place
  "oru_area(NAME OruPlatform DIR Platform)\noru_area(NAME OruGadgets DIR Gadgets LIBS OruPlatform)"
  "oru/Gadgets is not in ORU_AREA_ORDER")
# A group after its members builds; an area before the group in the order
# may not link it, and a group may not link a member made after it.
set(_members "oru_area(NAME OruPlatform DIR Platform)\noru_area(NAME OruErrandsToolsCommon DIR Errands/Tools/Common LIBS OruPlatform)\noru_area(NAME OruErrandsToolsWeb DIR Errands/Tools/Web LIBS OruPlatform)")
check_case(group
  "${_members}\noru_area(NAME OruErrandsTools DIR Errands/Tools GROUP LIBS OruErrandsToolsCommon OruErrandsToolsWeb)"
  build)
check_case(group-linked-from-below
  "${_members}\noru_area(NAME OruErrandsTools DIR Errands/Tools GROUP LIBS OruErrandsToolsCommon OruErrandsToolsWeb)\noru_area(NAME OruSkills DIR Skills LIBS OruErrandsTools)"
  "OruSkills (oru/Skills) may not link OruErrandsTools (oru/Errands/Tools)")
check_case(group-before-member
  "oru_area(NAME OruPlatform DIR Platform)\noru_area(NAME OruErrandsTools DIR Errands/Tools GROUP LIBS OruErrandsToolsWeb)\noru_area(NAME OruErrandsToolsWeb DIR Errands/Tools/Web LIBS OruPlatform)"
  "links OruErrandsToolsWeb, which is not made before it")
# Two families are held to their order among themselves.
check_case(family-against-the-order
  "oru_area(NAME OruPlatform DIR Platform)\noru_area(NAME OruErrandsToolsWeb DIR Errands/Tools/Web LIBS OruPlatform)\noru_area(NAME OruErrandsToolsCommon DIR Errands/Tools/Common LIBS OruErrandsToolsWeb)"
  "OruErrandsToolsCommon (oru/Errands/Tools/Common) may not link OruErrandsToolsWeb (oru/Errands/Tools/Web)")
file(REMOVE_RECURSE ${_root})
