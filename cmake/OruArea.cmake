# One static library per area folder. Sources are every .cpp/.h directly in the
# folder (not in sub-folders: a nested area is its own library), plus those of
# the sub-folders named by SUBDIRS, which belong to the same area (a window
# whose parts are grouped in folders but share one view state).
#
#   oru_area(NAME OruPlatform DIR Platform LIBS Qt6::Core ...)
#
# A GROUP area holds no sources of its own: it is one name for the areas in
# its sub-folders (an INTERFACE library linking them), placed after them in
# the order and checked like any other area, so those above link one name.
#
#   oru_area(NAME OruErrandsTools DIR Errands/Tools GROUP LIBS OruErrandsToolsCommon ...)
#
# An area with views is also one QML module: QML_URI names it, and every .qml
# file in the area's qml/ folder belongs to it (see OruQmlModule.cmake).
#
#   oru_area(NAME OruInterfaceKit DIR Interface/Kit QML_URI Oru.Interface.Kit LIBS ...)
#
# Areas depend downward only. The build enforces it two ways:
# - an area may link only areas before it in ORU_AREA_ORDER, so a dependency
#   upward, or sideways between two subsystems or two views against their
#   order, fails at configure time;
# - an area exposes only its own headers: each area gets an include folder in
#   the build tree holding links to the headers directly in its source folder,
#   under the same "oru/<DIR>/" prefix the code writes. The source tree itself
#   is never on an area's include path, so including a header of an area the
#   library does not link fails to compile.
include(${CMAKE_CURRENT_LIST_DIR}/OruQmlModule.cmake)

# Every area in its order, by its folder under oru/: Platform, then Client,
# then Chat, then the subsystems, then the views, then App. Each may stand
# only on areas listed before it.
set(ORU_AREA_ORDER
  Platform Client Chat
  FolderWalk Context Memory Speech Privacy History Onboarding Brain Question Skills Errands
  # The tool families of an errand, each its own area; Errands/Tools is the
  # group that links them all.
  Errands/Tools/Common Errands/Tools/Device
  Errands/Tools/Calendar Errands/Tools/Memory Errands/Tools/Files Errands/Tools/Deliver Errands/Tools/Clipboard
  Errands/Tools/Web Errands/Tools/Skills
  Errands/Tools/Contacts Errands/Tools/Location Errands/Tools/Maps Errands/Tools/Photos Errands/Tools/Bluetooth
  Errands/Tools/Status Errands/Tools/Speech Errands/Tools/Health Errands/Tools/Home Errands/Tools/Alarm
  Errands/Tools/Schedules
  Errands/Tools
  Screen Shell
  # Dictation into other programs and into our own fields.
  Dictation
  # The device link with phones: frames, session keys, the broker and router,
  # paired phones, keys and audit.
  Link
  # Asks that run at a chosen time: their store, clock, runs and notices.
  Schedules
  Interface/Kit Interface/Answer Interface/ErrandFeed Interface/Schedules
  Interface/ChatWindow/Pictures Interface/ChatWindow/Lens Interface/ChatWindow/History
  Interface/ChatWindow/Sources Interface/ChatWindow/Rows Interface/ChatWindow
  Interface/Memory Interface/Memory/Notes Interface/Errand
  Interface/Settings
  App)

# The place of an area's folder in ORU_AREA_ORDER.
function(oru_area_rank dir out)
  list(FIND ORU_AREA_ORDER "${dir}" _r)
  if(_r LESS 0)
    message(FATAL_ERROR "oru/${dir} is not in ORU_AREA_ORDER (cmake/OruArea.cmake): give the new area its place")
  endif()
  set(${out} ${_r} PARENT_SCOPE)
endfunction()

# Refuses a link to an area not before `rank` in the order, or to an area
# not made yet.
function(oru_area_check_links name dir rank)
  foreach(_lib IN LISTS ARGN)
    if(TARGET ${_lib})
      get_property(_lr TARGET ${_lib} PROPERTY ORU_AREA_RANK)
      if(NOT _lr STREQUAL "" AND _lr GREATER_EQUAL rank)
        get_property(_ld TARGET ${_lib} PROPERTY ORU_AREA_DIR)
        message(FATAL_ERROR "${name} (oru/${dir}) may not link ${_lib} (oru/${_ld}): "
                            "an area stands only on those before it in ORU_AREA_ORDER")
      endif()
    elseif(_lib MATCHES "^Oru")
      # An area not made yet cannot be checked; areas are made in their order.
      message(FATAL_ERROR "${name} (oru/${dir}) links ${_lib}, which is not made before it")
    endif()
  endforeach()
endfunction()

function(oru_area)
  cmake_parse_arguments(A "GROUP" "NAME;DIR;QML_URI" "LIBS;SUBDIRS;QML_DEPENDS" ${ARGN})
  if(A_GROUP)
    oru_area_rank(${A_DIR} _rank)
    oru_area_check_links(${A_NAME} ${A_DIR} ${_rank} ${A_LIBS})
    add_library(${A_NAME} INTERFACE)
    # No headers of its own: its families' include folders are what it gives.
    file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/area-include/${A_NAME})
    set_property(TARGET ${A_NAME} PROPERTY ORU_AREA_RANK ${_rank})
    set_property(TARGET ${A_NAME} PROPERTY ORU_AREA_DIR ${A_DIR})
    target_link_libraries(${A_NAME} INTERFACE ${A_LIBS})
    return()
  endif()
  set(_dirs ${A_DIR})
  foreach(_sub IN LISTS A_SUBDIRS)
    list(APPEND _dirs ${A_DIR}/${_sub})
  endforeach()
  set(_src)
  foreach(_d IN LISTS _dirs)
    file(GLOB _s CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/${_d}/*.cpp
         ${CMAKE_CURRENT_SOURCE_DIR}/${_d}/*.h
         ${CMAKE_CURRENT_SOURCE_DIR}/${_d}/*.qrc)
    list(APPEND _src ${_s})
  endforeach()
  # An area whose folder holds nothing yet is not a library yet; whatever
  # links it checks for the target first.
  if(NOT _src)
    return()
  endif()
  oru_unity_alone("${_src}")
  add_library(${A_NAME} STATIC ${_src})
  oru_use_pch(${A_NAME})

  # The area's own include folder: links to its headers only.
  set(_inc ${CMAKE_BINARY_DIR}/area-include/${A_NAME})
  file(REMOVE_RECURSE ${_inc})
  foreach(_d IN LISTS _dirs)
    set(_dst ${_inc}/oru/${_d})
    file(MAKE_DIRECTORY ${_dst})
    file(GLOB _headers ${CMAKE_CURRENT_SOURCE_DIR}/${_d}/*.h)
    foreach(_h IN LISTS _headers)
      get_filename_component(_hn ${_h} NAME)
      file(CREATE_LINK ${_h} ${_dst}/${_hn} SYMBOLIC)
    endforeach()
  endforeach()
  target_include_directories(${A_NAME} PUBLIC ${_inc})

  oru_area_rank(${A_DIR} _rank)
  set_property(TARGET ${A_NAME} PROPERTY ORU_AREA_RANK ${_rank})
  set_property(TARGET ${A_NAME} PROPERTY ORU_AREA_DIR ${A_DIR})
  oru_area_check_links(${A_NAME} ${A_DIR} ${_rank} ${A_LIBS})
  target_link_libraries(${A_NAME} PUBLIC ${A_LIBS})
  if(A_QML_URI)
    oru_qml_module(${A_NAME} URI ${A_QML_URI} DIR ${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR} DEPENDS ${A_QML_DEPENDS})
    # The generated type registration includes each marked header by file name.
    foreach(_sub IN LISTS A_SUBDIRS)
      target_include_directories(${A_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}/${_sub})
    endforeach()
  endif()
endfunction()

# One GoogleTest executable per test folder. CTest runs each executable whole
# (one process per suite, not per test: starting a sanitized Qt process costs
# far more than most tests), split into ORU_TEST_SHARDS shards that run in
# parallel. GTEST_SHUFFLE, GTEST_RANDOM_SEED and GTEST_REPEAT from the
# environment reach every shard (scripts/test --shuffle sets them).
#
#   oru_test_area(NAME PlatformTests DIR Platform LIBS OruPlatform)
set(ORU_TEST_SHARDS 2 CACHE STRING "GoogleTest shards per test executable")
function(oru_test_area)
  cmake_parse_arguments(A "" "NAME;DIR" "LIBS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}/*.h)
  oru_unity_alone("${_src}")
  add_executable(${A_NAME} ${_src})
  oru_use_test_pch(${A_NAME})
  target_link_libraries(${A_NAME} PRIVATE OruTestSupport ${A_LIBS} GTest::gtest GTest::gmock)
  oru_uses_program_modules(${A_NAME})
  math(EXPR _last "${ORU_TEST_SHARDS} - 1")
  foreach(_i RANGE 0 ${_last})
    # Through scripts/test-shard: it re-runs a shard only when every test
    # passed and the sanitizer's leak tracer itself died at exit.
    add_test(NAME ${A_NAME}/${_i}
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/test-shard $<TARGET_FILE:${A_NAME}> --gtest_color=no)
    set_tests_properties(${A_NAME}/${_i} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ORU_TEST=1;GTEST_TOTAL_SHARDS=${ORU_TEST_SHARDS};GTEST_SHARD_INDEX=${_i}"
      TIMEOUT 900)
  endforeach()
endfunction()
