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

# One GoogleTest executable per test folder, discovered by CTest.
#
#   oru_test_area(NAME PlatformTests DIR Platform LIBS OruPlatform)
function(oru_test_area)
  cmake_parse_arguments(A "" "NAME;DIR" "LIBS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}/*.h)
  add_executable(${A_NAME} ${_src})
  target_link_libraries(${A_NAME} PRIVATE OruTestSupport ${A_LIBS} GTest::gtest GTest::gmock)
  gtest_discover_tests(${A_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ORU_TEST=1"
               TIMEOUT 120)
endfunction()
