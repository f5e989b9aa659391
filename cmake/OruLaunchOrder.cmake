# The program's code is some 16 MB, and a launch runs under 2 MB of it. The
# compiler places functions in the order of their sources, so what a launch
# runs is spread over the whole file, and the kernel, reading around each
# page it faults in, left nearly all of it resident: 11 MB of an idle
# program's memory were program text it did not run.
#
#   oru_group_launch_code(TARGET FUNCTIONS LINK_FLAGS...)
#
# links TARGET (built with one section per function and object, see the
# top-level CMakeLists.txt) so that
#   * code and data nothing refers to are left out (--gc-sections), and,
#     when GNU ld links it (LINK_FLAGS are the target's own linker flags),
#   * the functions named in FUNCTIONS come first in the program's code.
# FUNCTIONS holds one symbol a line, as the object files name them;
# scripts/launch-functions writes it from a recorded launch. A name the
# build no longer has matches no section and is harmless; a function the
# launch newly runs and the list lacks is only placed with the rest, so the
# list is brought up to date now and then, not on every change.
#
# The order is written into the linker's own default script, at the start of
# its .text: a section of another name would work as well for the program,
# but profilers and debuggers (valgrind among them) look for the program's
# symbols in .text and would name none of the launch's functions.
#
# (The compiled QML of screens not shown is not worth grouping the same way:
# after a launch nearly all the program's compiled QML is resident whatever
# its order, and grouping the files the window loads kept 0.3 MB out.)
function(oru_group_launch_code target list)
  set(link_flags ${ARGN})
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
  if(NOT "-fuse-ld=bfd" IN_LIST link_flags)
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  file(STRINGS ${list} _names REGEX "^[A-Za-z_][A-Za-z0-9_.$]*$")
  set(_rule "")
  foreach(_name IN LISTS _names)
    string(APPEND _rule " .text.${_name}")
    # A complete-object constructor or destructor (C1, D1) is an alias of
    # the base-object one (C2, D2), in whose section the code is.
    string(REGEX REPLACE "([CD])1E" "\\12E" _base "${_name}")
    if(NOT _base STREQUAL _name)
      string(APPEND _rule " .text.${_base}")
    endif()
    # The rarely run part the compiler split off a function (name.cold) is
    # in the function's "unlikely" section.
    if(_name MATCHES "^(.+)\\.cold$")
      string(APPEND _rule " .text.unlikely.${CMAKE_MATCH_1}")
    endif()
  endforeach()

  # The script GNU ld uses for this program by default, as it prints it.
  set(_probe ${CMAKE_CURRENT_BINARY_DIR}/${target}-launch-probe.cpp)
  file(WRITE ${_probe} "int main() { return 0; }\n")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${link_flags} -pthread -Wl,--verbose ${_probe}
                          -o ${CMAKE_CURRENT_BINARY_DIR}/${target}-launch-probe
                  OUTPUT_VARIABLE _verbose ERROR_VARIABLE _errors RESULT_VARIABLE _status)
  string(REGEX MATCH "\n=+\n(.*)\n=+\n" _found "${_verbose}")
  set(_default "${CMAKE_MATCH_1}")
  set(_text_head "\n  .text           :\n  {\n")
  string(FIND "${_default}" "${_text_head}" _text_at)
  if(NOT _status EQUAL 0 OR _text_at EQUAL -1)
    message(STATUS "${target}: the linker's default script was not found; the launch's code stays in source order")
    return()
  endif()
  string(REPLACE "${_text_head}" "${_text_head}    *(${_rule})\n" _script "${_default}")
  set(_file ${CMAKE_CURRENT_BINARY_DIR}/${target}-launch-order.ld)
  file(CONFIGURE OUTPUT ${_file} CONTENT
       "/* GNU ld's default script with the launch's code first (cmake/OruLaunchOrder.cmake,\n   from ${list}): do not edit. */\n${_script}\n")
  target_link_options(${target} PRIVATE -Wl,-T,${_file})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_file})
endfunction()
