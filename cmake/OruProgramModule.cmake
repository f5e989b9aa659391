# Code that needs a Qt library no launch needs (Bluetooth, positions, ...),
# built as a shared module beside the program rather than into it, so the
# program neither links nor loads that library until a person uses the
# feature (oru/Platform/ProgramModule.h loads the module then).
#
#   oru_program_module(NAME oru-bluetooth AREA OruErrandsToolsBluetooth
#                      SOURCES <files> LIBS Qt6::Bluetooth)
#
# The module is lib/oru/NAME.so in the build tree and in an installed tree,
# beside the bin folder of the program (and, in the build tree, of the tests
# and benchmarks, which sit one folder down as well). It sees only the
# headers of AREA itself, not those of what AREA stands on: the interface it
# implements is a light header of AREA's that needs nothing but Qt and the
# standard library, and it links only LIBS, never an area (whose code and
# state would then be in the process twice). Every module is built with the
# program, and with anything that says it uses modules (oru_uses_program_modules).
function(oru_program_module)
  cmake_parse_arguments(M "" "NAME;AREA" "SOURCES;LIBS" ${ARGN})
  add_library(${M_NAME} MODULE ${M_SOURCES})
  target_include_directories(${M_NAME} PRIVATE ${CMAKE_BINARY_DIR}/area-include/${M_AREA})
  target_link_libraries(${M_NAME} PRIVATE ${M_LIBS})
  # Only the entries the program asks for are seen from outside; a module
  # that uses a name the program has fails its link, not its first use.
  target_link_options(${M_NAME} PRIVATE -Wl,--no-undefined)
  set_target_properties(${M_NAME} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/oru
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    UNITY_BUILD OFF)
  install(TARGETS ${M_NAME} LIBRARY DESTINATION lib/oru)
  set_property(GLOBAL APPEND PROPERTY ORU_PROGRAM_MODULES ${M_NAME})
endfunction()

# TARGET loads the program's modules when it runs: they are built with it.
function(oru_uses_program_modules target)
  get_property(_modules GLOBAL PROPERTY ORU_PROGRAM_MODULES)
  if(_modules)
    add_dependencies(${target} ${_modules})
  endif()
endfunction()
