# Unity builds: each area compiles its sources in batches, one compiler run
# per batch, so the Qt, QCoro and sanitizer work shared by every file is done
# once per batch instead of once per file. This roughly halves a cold build.
#
# Files of a batch share one translation unit, so two files of one area may
# not both define the same name in an anonymous namespace (or as static).
# Prefer one shared helper over two copies; where two files truly need their
# own, the file is listed in ORU_UNITY_ALONE and compiled on its own. Every
# test file keeps everything it defines in a namespace named after the file
# (`namespace FooTests {` in FooTests.cpp, after its includes), so tests never
# meet another file's helpers; the Scripts/UnityOverloads test checks both.
#
# Sixteen files a batch: each compiler run starts by loading precompiled
# headers of about 200 MB and parsing the area's own headers, which eight
# files a batch still paid about 110 times for the program's areas and 80
# times for the tests. A one-file change recompiles its batch in well under
# a minute.
option(ORU_UNITY "Compile each area's sources in batches (unity build)" ON)
set(ORU_UNITY_BATCH 16 CACHE STRING "Source files per unity batch")
if(ORU_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${ORU_UNITY_BATCH})
  # GCC takes a coroutine frame that holds a type of an anonymous namespace,
  # in a source included by the batch, for a header's type and warns; the
  # type is still local to the one translation unit.
  add_compile_options(-Wno-subobject-linkage)
endif()

# Sources (relative to the project root) compiled on their own.
set(ORU_UNITY_ALONE
  # Reads the chat's MemoryBlock namespace, which the memory store's MemoryBlock type hides.
  oru/Memory/Turns/SuggestionRecords.cpp
  # Defines main inside the test support library: in a batch, a program that
  # needs any other support file would get this main beside its own.
  tests/support/TestMain.cpp
)

# Sources that include GLib's or Xlib's headers: GLib uses Qt's keywords
# ("signals") as member names and Xlib defines macros such as Bool and None
# that break any header read after it. They are compiled on their own and
# without the shared precompiled headers, so their includes come first.
set(ORU_PLAIN_SOURCES
  oru/Errands/Tools/Calendar/TaskCalendarEds.cpp
  oru/Errands/Tools/Contacts/TaskContactsEds.cpp
  oru/Errands/Tools/Speech/TaskDeviceVoice.cpp
  oru/Platform/Keychain.cpp
  oru/Skills/SkillSecretsKeychain.cpp
  oru/Screen/Live/ScreenDesktop.cpp
  oru/Screen/Live/ScreenKeyboard.cpp
  oru/Dictation/DictationDesktopLive.cpp
  oru/Dictation/X11Clipboard.cpp
  oru/Dictation/X11KeyGrab.cpp
  oru/App/X11KeyGrab.cpp
  tests/Errands/Tools/CalendarEdsTests.cpp
  tests/Errands/Tools/ContactsEdsTests.cpp
  tests/Errands/Tools/LazyEdsTests.cpp
  tests/Errands/Tools/SpeakTests.cpp
  tests/Skills/SkillSecretsKeychainTests.cpp
  tests/Screen/LiveAccessibilityTests.cpp
  tests/Dictation/LiveInsertionTests.cpp
  tests/App/ProgramStartTests.cpp
)

function(oru_unity_alone sources)
  foreach(_s IN LISTS sources)
    file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${_s})
    if(_rel IN_LIST ORU_PLAIN_SOURCES)
      set_source_files_properties(${_s} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
    elseif(ORU_UNITY AND _rel IN_LIST ORU_UNITY_ALONE)
      set_source_files_properties(${_s} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
