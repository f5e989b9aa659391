# Precompiled headers: most of a compile here is the same Qt, QCoro and JSON
# headers parsed again for every file. One set is built once for the
# libraries and one for the test programs (a program is compiled
# position-independent in another way than a library, and a precompiled
# header only serves compiles with the same code model); every area reuses
# the set of its kind. ccache caches compiles that use them (see scripts/env.sh).
option(ORU_PCH "Build with shared precompiled headers" ON)

set(ORU_PCH_HEADERS
  <algorithm> <atomic> <chrono> <functional> <memory> <mutex> <optional> <utility> <vector>
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QMap>
  <QObject> <QPointer> <QRegularExpression> <QSet> <QString> <QStringList> <QThread> <QThreadPool>
  <QTimer> <QUrl> <QUuid> <QVariant>
  <QCoroTask>
  <nlohmann/json.hpp>)
set(ORU_TEST_PCH_HEADERS ${ORU_PCH_HEADERS}
  <QSignalSpy> <QTemporaryDir>
  <gtest/gtest.h> <gmock/gmock.h>)

if(ORU_PCH)
  add_library(OruPchHost STATIC ${CMAKE_CURRENT_LIST_DIR}/pch/PchHost.cpp)
  target_link_libraries(OruPchHost PRIVATE Qt6::Core QCoro6::Core nlohmann_json::nlohmann_json)
  target_precompile_headers(OruPchHost PRIVATE ${ORU_PCH_HEADERS})
endif()

# A library's sources start from the shared set.
function(oru_use_pch target)
  if(ORU_PCH)
    target_precompile_headers(${target} REUSE_FROM OruPchHost)
  endif()
endfunction()

# A test program's sources start from the test set (made on first use, once
# GoogleTest has been found).
function(oru_use_test_pch target)
  if(NOT ORU_PCH)
    return()
  endif()
  if(NOT TARGET OruTestPchHost)
    add_executable(OruTestPchHost ${PROJECT_SOURCE_DIR}/cmake/pch/PchTestHost.cpp)
    target_link_libraries(OruTestPchHost PRIVATE Qt6::Core Qt6::Test QCoro6::Core nlohmann_json::nlohmann_json
                          GTest::gtest GTest::gmock)
    target_precompile_headers(OruTestPchHost PRIVATE ${ORU_TEST_PCH_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM OruTestPchHost)
endfunction()
