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
  # The generated registration includes the area's headers by file name.
  target_include_directories(${target} PRIVATE ${A_DIR})
  if(NOT TARGET oru_qmllint)
    add_custom_target(oru_qmllint)
  endif()
  add_dependencies(oru_qmllint ${target}_qmllint)
endfunction()
