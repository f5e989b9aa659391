# The program's code is some 16 MB, and a launch runs under 2 MB of it. The
# compiler places functions in the order of their sources, so what a launch
# runs is spread over the whole file, and the kernel, reading around each
# page it faults in, left nearly all of it resident: 11 MB of an idle
# program's memory were program text it did not run.
#
#   oru_group_launch_code(TARGET FUNCTIONS QML_FILES DATA LINK_FLAGS...)
#
# links TARGET (built with one section per function and object, see the
# top-level CMakeLists.txt) so that
#   * code and data nothing refers to are left out (--gc-sections), and,
#     when GNU ld links it (LINK_FLAGS are the target's own linker flags),
#   * the functions named in FUNCTIONS come first in the program's code,
#     and their cleanups and handlers first in its exception tables;
#   * the compiled QML of the files named in QML_FILES comes first in its
#     read-only data, then the sections named in DATA and the program's
#     resources but the QML files' text; the rest of that data follows in
#     a section of its own (.rodata.rest), the compiled QML of other files
#     and the QML files' own text last.
# FUNCTIONS holds one symbol a line, as the object files name them;
# QML_FILES one resource path a line (/qt/qml/Oru/App/MainWindow.qml);
# DATA one read-only section a line, as the object files name it
# (.rodata._Z10creditTextx.str1.1); scripts/launch-functions writes all
# three from a recorded launch. A name the build no longer has matches no
# section and is harmless; a function, file or section the launch newly
# uses and the list lacks is only placed with the rest, so the lists are
# brought up to date now and then, not on every change.
#
# The same reading around a faulted page holds for read-only data: the
# compiled QML of every file (2.2 MB) lay between the meta-objects, strings
# and module files a launch reads, so a launch that loads a quarter of it
# kept nearly all of it resident.
#
# The read-only data a launch reads is not known from the functions it
# runs: half of the strings and constants named after those functions are
# for cases a launch does not meet, half of the meta-objects are of classes
# it makes no object of, and the strings of a function the compiler inlined
# into others are named after it, though it has no code of its own to be
# counted. DATA is what a recorded launch read, section by section (see
# scripts/launch-functions); the compiled QML a launch loads it reads whole.
#
# Identical strings are kept once, at the copy the link meets first in the
# order of its input files, which is not the launch's: a string a launch
# reads that some function of an earlier file also holds lay with that
# function, among data no launch reads. Strings are shared only within one
# output section, so what a launch reads is a section of its own (.rodata)
# and its strings stay in it; a string held by both sections is there
# twice (a few kilobytes).
#
# The rest begins with what a launch is likely to read when DATA is out of
# date: the strings and constants of the functions in FUNCTIONS, the names
# of the types the program makes known to Qt's meta-types (each read as it
# is registered, every one at launch), the strings and tables of no
# function in particular, the run-time type names of plain classes (which
# type look-ups compare as text; those of templates, lambdas and the
# standard library, most of those bytes, are left to the rest), and the
# meta-objects; a launch that reads a few of them then reads them near its
# own data. Before, the launch's read-only data spread over 1.2 MB of
# resident pages for some 700 KB it read.
#
# The order is written into the linker's own default script, at the start of
# its .text: a section of another name would work as well for the program,
# but profilers and debuggers (valgrind among them) look for the program's
# symbols in .text and would name none of the launch's functions.
#
function(oru_group_launch_code target list qml_list data_list)
  set(link_flags ${ARGN})
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
  if(NOT "-fuse-ld=bfd" IN_LIST link_flags)
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list} ${qml_list} ${data_list})
  # The read-only sections a recorded launch read (see below).
  set(_launch_sections "")
  if(EXISTS ${data_list})
    file(STRINGS ${data_list} _sections REGEX "^\\.rodata[A-Za-z0-9_.$]*$")
    if(_sections)
      list(JOIN _sections " " _joined)
      set(_launch_sections "\n    *(${_joined})")
    endif()
  endif()
  file(STRINGS ${list} _names REGEX "^[A-Za-z_][A-Za-z0-9_.$]*$")
  set(_rule "")
  set(_launch_data "")
  set(_launch_unwind "")
  foreach(_name IN LISTS _names)
    string(APPEND _rule " .text.${_name}")
    # What unwinding through it reads (its cleanups and handlers).
    string(APPEND _launch_unwind " .gcc_except_table.${_name}")
    # Its constants and strings.
    string(APPEND _launch_data " .rodata.${_name} .rodata.${_name}.*")
    # A complete-object constructor or destructor (C1, D1) is an alias of
    # the base-object one (C2, D2), in whose section the code is; a
    # constructor template's name has its template arguments (I...E) where
    # a plain one has its parameters (E...).
    string(REGEX REPLACE "([CD])1([EI])" "\\12\\2" _base "${_name}")
    if(NOT _base STREQUAL _name)
      string(APPEND _rule " .text.${_base}")
    endif()
    # A this-adjusting thunk of a function defined in a header is emitted in
    # that function's own section, so the thunk's name alone matches none.
    if(_name MATCHES "^_ZThn[0-9]+_(N.+)$")
      string(APPEND _rule " .text._Z${CMAKE_MATCH_1}")
    endif()
    # The rarely run part the compiler split off a function (name.cold) is
    # in the function's "unlikely" section.
    if(_name MATCHES "^(.+)\\.cold$")
      string(APPEND _rule " .text.unlikely.${CMAKE_MATCH_1}")
    endif()
    # A copy the compiler specialised (name.constprop.0, .isra.0, .part.0)
    # runs with the strings and constants of the function it was made from,
    # whose sections carry that function's name.
    if(_name MATCHES "^([^.]+)\\.(constprop|isra|part|cold)")
      string(APPEND _launch_data " .rodata.${CMAKE_MATCH_1}.*")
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
  # Every launch runs the static constructors and the program's entry too;
  # where the default script puts them they sat among code that never runs.
  string(REPLACE "${_text_head}" "${_text_head}    *(${_rule})\n    *(.text.startup .text.startup.*)\n    *crt1.o(.text) *crtbegin*.o(.text)\n"
                 _script "${_default}")

  # qmlcachegen names a file's compiled unit after its resource path, every
  # character outside [A-Za-z0-9_] made '_', in its own namespace:
  # QmlCacheGeneratedCode::_qt_qml_Oru_App_MainWindow_qml::qmlData.
  set(_unit_prefix "_ZN21QmlCacheGeneratedCode")
  file(STRINGS ${qml_list} _files REGEX "^/")
  set(_hot_units "")
  foreach(_file IN LISTS _files)
    string(MAKE_C_IDENTIFIER "${_file}" _space)
    string(LENGTH "${_space}" _length)
    string(APPEND _hot_units " .rodata.${_unit_prefix}${_length}${_space}7qmlDataE")
  endforeach()
  # Every read-only section but the compiled units: ld's patterns have no
  # "but", so each names a first difference from the units' common prefix.
  set(_not_units ".rodata .rodata.[!_]*")
  string(LENGTH "${_unit_prefix}" _prefix_length)
  foreach(_at RANGE 1 ${_prefix_length})
    math(EXPR _before "${_at} - 1")
    string(SUBSTRING "${_unit_prefix}" 0 ${_before} _same)
    string(SUBSTRING "${_unit_prefix}" ${_before} 1 _differs)
    if(_before GREATER 0)
      string(APPEND _not_units " .rodata.${_same}[!${_differs}]*")
    endif()
  endforeach()
  # The strings of the compiled functions are merged with everyone's, so the
  # launch's code reads some of them wherever they lie.
  string(APPEND _not_units " .rodata.${_unit_prefix}*aotBuiltFunctions*")
  # The QML files' own text (the resources' file data: their tree and names
  # are read, and the modules' qmldir files, but not the text while compiled
  # units stand for it).
  set(_qml_text "*_raw_qml_*")
  set(_rodata_default "  .rodata         : { *(.rodata .rodata.* .gnu.linkonce.r.*) }")
  string(FIND "${_script}" "${_rodata_default}" _rodata_at)
  if(_rodata_at EQUAL -1)
    message(STATUS "${target}: the linker's read-only data rule was not found; the compiled QML stays in source order")
  else()
    string(REPLACE "${_rodata_default}" "  .rodata         :
  {
    *(${_hot_units})${_launch_sections}
    *(.rodata._ZL18qt_resource_struct .rodata._ZL16qt_resource_name)
    *qrc_qmake_*(.rodata._ZL16qt_resource_data)
    EXCLUDE_FILE(${_qml_text}) *(.rodata._ZL16qt_resource_data)
  }
  .rodata.rest    :
  {
    *(${_launch_data})
    *(.rodata._ZN9QtPrivate16QMetaTypeForType*)
    EXCLUDE_FILE(${_qml_text}) *(.rodata .rodata.str* .rodata.cst*)
    *(.rodata._ZTS[1-9]* .rodata._ZTSN* .rodata._ZTSSt11_Mutex_base*)
    *(.rodata.*qt_meta_*)
    EXCLUDE_FILE(${_qml_text}) *(${_not_units})
    *(.rodata .rodata.* .gnu.linkonce.r.*)
  }" _script "${_script}")
  endif()
  set(_except_default "  .gcc_except_table   : ONLY_IF_RO { *(.gcc_except_table .gcc_except_table.*) }")
  string(REPLACE "${_except_default}"
                 "  .gcc_except_table   : ONLY_IF_RO { *(${_launch_unwind}) *(.gcc_except_table .gcc_except_table.*) }"
                 _script "${_script}")
  set(_file ${CMAKE_CURRENT_BINARY_DIR}/${target}-launch-order.ld)
  file(CONFIGURE OUTPUT ${_file} CONTENT
       "/* GNU ld's default script with the launch's code first (cmake/OruLaunchOrder.cmake,\n   from ${list}): do not edit. */\n${_script}\n")
  target_link_options(${target} PRIVATE -Wl,-T,${_file})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_file})
endfunction()
