# One static library per area folder. Sources are every .cpp/.h directly in the
# folder (not in sub-folders: a nested area is its own library).
#
#   oru_area(NAME OruPlatform DIR Platform LIBS Qt6::Core ...)
function(oru_area)
  cmake_parse_arguments(A "" "NAME;DIR" "LIBS;QML" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}/*.qrc)
  add_library(${A_NAME} STATIC ${_src})
  target_include_directories(${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${A_NAME} PUBLIC ${A_LIBS})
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
  add_executable(${A_NAME} ${_src})
  target_link_libraries(${A_NAME} PRIVATE OruTestSupport ${A_LIBS} GTest::gtest GTest::gmock)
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
