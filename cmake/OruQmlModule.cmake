# Declares a static library as one QML module: its QML files are compiled ahead
# of time (qmlcachegen) into the library's resources under qrc:/qt/qml/<URI as
# a path>/, and the C++ types its headers mark with QML_ELEMENT, QML_SINGLETON,
# QML_UNCREATABLE or QML_FOREIGN register themselves when QML first imports
# the module.
#
#   oru_qml_module(OruInterfaceKit URI Oru.Interface.Kit DIR <folder> [DEPENDS <URI>...])
#
# DEPENDS names the modules whose C++ types this module's own types use as
# property types, so the QML tools can resolve them.
#
# Every .qml file in <folder>/qml belongs to the module under its own file
# name. The module has no plugin: a static library's registration code is
# pulled into a program by the area's engine set-up function, which refers to
# the generated qml_register_types_<URI with underscores>() (see
# KitRegistration.cpp).
#
# All modules are laid out under <build>/qml/<URI as a path>/, so qmlcachegen
# and qmllint find the modules a module imports. Each module gets a
# <target>_qmllint target; all_qmllint (made by Qt) and oru_qmllint run them
# all and fail on any warning.
set(QT_QML_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/qml)

function(oru_qml_module target)
  cmake_parse_arguments(A "" "URI;DIR" "DEPENDS" ${ARGN})
  file(GLOB _qml CONFIGURE_DEPENDS ${A_DIR}/qml/*.qml)
  set(_files)
  foreach(_abs IN LISTS _qml)
    file(RELATIVE_PATH _rel ${CMAKE_CURRENT_SOURCE_DIR} ${_abs})
    get_filename_component(_name ${_abs} NAME)
    set_source_files_properties(${_rel} PROPERTIES QT_RESOURCE_ALIAS ${_name})
    list(APPEND _files ${_rel})
  endforeach()
  qt_add_qml_module(${target}
    URI ${A_URI}
    VERSION 1.0
    RESOURCE_PREFIX /qt/qml
    NO_PLUGIN
    # The C++ types' properties use QtQuick's value types (color, font, size).
    DEPENDENCIES QtQuick ${A_DEPENDS}
    QML_FILES ${_files})
  oru_qml_module_share_trees(${target})
  # The generated registration includes the area's headers by file name.
  target_include_directories(${target} PRIVATE ${A_DIR})
  if(NOT TARGET oru_qmllint)
    add_custom_target(oru_qmllint)
  endif()
  add_dependencies(oru_qmllint ${target}_qmllint)
endfunction()

# Every resource tree a program registers is searched at every resource
# lookup: each file the QML engine looks for, each qmldir and directory it
# reads, on the loading thread the first window waits for. Left to
# qt_add_qml_module, each module registers two trees of its own (its qmldir,
# its QML files' text), and the program's modules were some thirty of the
# fifty-odd trees a launch searched. The program's modules share two trees
# instead, with every file at the same resource path: one of all their qmldir
# files (read at launch) and one of all their QML text (read only for a file
# without its compiled unit, so it is kept apart from what a launch reads).
#
#   oru_qml_module_share_trees(<module target>)   (by oru_qml_module)
#        the module's files go into the shared trees, and its own trees are
#        left empty, until oru_qml_shared_trees() writes the shared ones;
#        a module declared after that keeps its own trees.
#   oru_qml_shared_trees(TARGET <library> INTO <module target>)
#        writes the shared trees into the static library TARGET, linked by
#        INTO (the module every other one stands on), whose code refers to
#        the trees by name (Q_INIT_RESOURCE(qmake_oru_qml_modules) and
#        Q_INIT_RESOURCE(oru_raw_qml_modules)) so that a program linking any
#        module registers them.
function(oru_qml_module_share_trees target)
  get_property(_written GLOBAL PROPERTY ORU_QML_SHARED_TREES_WRITTEN)
  if(_written)
    return()
  endif()
  get_target_property(_count ${target} _qt_generated_resource_target_count)
  if(NOT _count)
    return()
  endif()
  set(_empty ${CMAKE_BINARY_DIR}/oru-qml-shared/no-tree.cpp)
  if(NOT EXISTS ${_empty})
    file(WRITE ${_empty} "// A module's own resource tree, left empty: its files are in the shared trees.\n")
  endif()
  foreach(_i RANGE 1 ${_count})
    set(_tree ${target}_resources_${_i})
    get_target_property(_name ${_tree} _qt_resource_name)
    set(_qrc ${CMAKE_CURRENT_BINARY_DIR}/.rcc/${_name}.qrc)
    if(NOT EXISTS ${_qrc})
      message(FATAL_ERROR "${target}: the resource list ${_qrc} qt_add_qml_module wrote is not where it was")
    endif()
    file(READ ${_qrc} _content)
    # Its <qresource> lists, as they are, without the <RCC> around them.
    string(REGEX REPLACE "</?RCC>" "" _blocks "${_content}")
    string(STRIP "${_blocks}" _blocks)
    if(NOT _blocks MATCHES "<qresource")
      message(FATAL_ERROR "${target}: no resource list in ${_qrc}")
    endif()
    if(_name MATCHES "^qmake_")
      set_property(GLOBAL APPEND_STRING PROPERTY ORU_QML_SHARED_QMLDIRS "${_blocks}\n")
    else()
      set_property(GLOBAL APPEND_STRING PROPERTY ORU_QML_SHARED_TEXT "${_blocks}\n")
    endif()
    set_property(TARGET ${_tree} PROPERTY SOURCES ${_empty})
  endforeach()
endfunction()

function(oru_qml_shared_trees)
  cmake_parse_arguments(A "" "TARGET;INTO" "" ${ARGN})
  set_property(GLOBAL PROPERTY ORU_QML_SHARED_TREES_WRITTEN TRUE)
  get_property(_qmldirs GLOBAL PROPERTY ORU_QML_SHARED_QMLDIRS)
  get_property(_text GLOBAL PROPERTY ORU_QML_SHARED_TEXT)
  set(_dir ${CMAKE_BINARY_DIR}/oru-qml-shared)
  # The trees' names name the objects the program's link places by
  # (cmake/OruLaunchOrder.cmake): the qmldir files with the data a launch
  # reads, the QML text with what it does not.
  file(CONFIGURE OUTPUT ${_dir}/qmake_oru_qml_modules.qrc CONTENT "<RCC>\n${_qmldirs}</RCC>\n")
  file(CONFIGURE OUTPUT ${_dir}/oru_raw_qml_modules.qrc CONTENT "<RCC>\n${_text}</RCC>\n")
  add_library(${A_TARGET} STATIC ${_dir}/qmake_oru_qml_modules.qrc ${_dir}/oru_raw_qml_modules.qrc)
  set_target_properties(${A_TARGET} PROPERTIES AUTORCC ON AUTOMOC OFF UNITY_BUILD OFF)
  target_link_libraries(${A_TARGET} PUBLIC Qt6::Core)
  target_link_libraries(${A_INTO} PUBLIC ${A_TARGET})
endfunction()
