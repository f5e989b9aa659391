# Unity builds: each area compiles its sources in batches, one compiler run
# per batch, so the Qt, QCoro and sanitizer work shared by every file is done
# once per batch instead of once per file. This roughly halves a cold build.
#
# Files of a batch share one translation unit, so two files of one area may
# not both define the same name in an anonymous namespace (or as static).
# Prefer one shared helper over two copies; where two files truly need their
# own, the file listed in ORU_UNITY_ALONE is compiled on its own.
option(ORU_UNITY "Compile each area's sources in batches (unity build)" ON)
set(ORU_UNITY_BATCH 8 CACHE STRING "Source files per unity batch")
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
  OruMac/Memory/Turns/SuggestionRecords.cpp
  # Defines main inside the test support library: in a batch, a program that
  # needs any other support file would get this main beside its own.
  tests/support/TestMain.cpp
  # Each of these defines a constant or helper under a name that another file
  # of its area also uses for its own, or overloads another file's helper of
  # the same name (where, in one batch, a call could quietly take the other
  # file's overload).
  OruMac/App/ErrandToolFamiliesLive.cpp
  OruMac/App/Verify/VerifyDownloadView.cpp
  OruMac/Client/HistorySections.cpp
  OruMac/Client/OruRecords.cpp
  OruMac/Client/OruTask.cpp
  OruMac/Client/TaskStep.cpp
  OruMac/Context/DocumentReader.cpp
  OruMac/Context/OfficeText.cpp
  OruMac/Errands/Presence/ErrandCapsule.cpp
  OruMac/Errands/Tools/Bluetooth/TaskBluetooth.cpp
  OruMac/Errands/Tools/Calendar/TaskCalendar.cpp
  OruMac/Errands/Tools/Calendar/TaskCalendarTools.cpp
  OruMac/Errands/Tools/Clipboard/TaskClipboardTools.cpp
  OruMac/Errands/Tools/Contacts/TaskContacts.cpp
  OruMac/Errands/Tools/Memory/TaskMemoryTools.cpp
  OruMac/Errands/Tools/Schedules/TaskScheduleTools.cpp
  OruMac/Errands/Tools/Speech/TaskSpeak.cpp
  OruMac/Errands/Tools/Status/TaskDeviceStatus.cpp
  OruMac/Errands/Tools/Web/TaskWebTools.cpp
  OruMac/History/HistoryRowMenu.cpp
  OruMac/History/ToolCategories.cpp
  OruMac/Interface/ChatWindow/Rows/MacMessageRowModel.cpp
  OruMac/Memory/Store/MemoryStoreLink.cpp
  OruMac/Screen/Live/MacAXSystemWide.cpp
  OruMac/Screen/Live/MacAtspiBus.cpp
  OruMac/Screen/Tools/MacScreenText.cpp
  OruMac/Skills/SkillFolderOps.cpp
  OruMac/Skills/SkillFormat.cpp
  tests/App/ErrandPaneHostTests.cpp
  tests/App/SeamInstallTests.cpp
  tests/Errands/TaskStoreTests.cpp
  tests/Errands/Tools/PhotoSearchTests.cpp
  tests/Errands/ErrandEndToEndTests.cpp
  tests/Errands/TaskUnsettledStepsTests.cpp
  tests/Errands/Tools/ScheduleToolsTests.cpp
  tests/App/AppServicesBrainTests.cpp
  tests/Context/DocumentFormatsTests.cpp
  tests/Errands/ErrandCrashTests.cpp
  tests/Errands/Tools/BluetoothTests.cpp
  tests/Errands/Tools/ClipboardToolsTests.cpp
  tests/Interface/Answer/ReflowWideTablesTests.cpp
  tests/Interface/Errand/WorkHostTests.cpp
  tests/Interface/Settings/PermissionRowTests.cpp
  tests/Memory/MemoryApplyBlockTests.cpp
  tests/Screen/ScreenTypeTests.cpp
  tests/Shell/ShellWordsZshTests.cpp
  tests/Chat/LiveSessionsTests.cpp
  tests/Errands/TaskSecretsTests.cpp
  tests/Interface/ChatWindow/LensViewTests.cpp
  tests/Memory/MemoryJournalTests.cpp
  tests/Memory/MemoryWriterOutcomesTests.cpp
  tests/App/ChatWindowHostLaunchTests.cpp
  tests/Chat/ChatRequestBodyTests.cpp
  tests/Chat/ConversationTextTests.cpp
  tests/Chat/FeedbackTests.cpp
  tests/Chat/LinkedConnectionTests.cpp
  tests/Chat/MessageTests.cpp
  tests/Chat/StoreContainerTests.cpp
  tests/Client/TaskAPITests.cpp
  tests/Client/TaskStepStreamTests.cpp
  tests/Client/VoiceTests.cpp
  tests/Context/DocumentReadLimitsTests.cpp
  tests/Errands/ErrandFactsTests.cpp
  tests/Errands/ErrandPresenceTests.cpp
  tests/Errands/ErrandVoiceTests.cpp
  tests/Errands/Tools/HomeToolsTests.cpp
  tests/Errands/Tools/MapsTests.cpp
  tests/History/ChatIndexStoreTests.cpp
  tests/Interface/Answer/TrayDeliveryTests.cpp
  tests/Interface/ChatWindow/LensOfflineQueueTests.cpp
  tests/Interface/ChatWindow/LensQuestionsTests.cpp
  tests/Interface/ChatWindow/LensSessionTests.cpp
  tests/Interface/ChatWindow/ModelModeTests.cpp
  tests/Interface/Memory/MemoryCardFlowTests.cpp
  tests/Interface/Settings/PrivacyReportPaneTests.cpp
  tests/Interface/Settings/ScreenSettingsRowTests.cpp
  tests/Memory/MemoryFileWritesTests.cpp
  tests/Memory/MemoryFinishPendingTests.cpp
  tests/Memory/MemoryLockPolkitTests.cpp
  tests/Memory/MemoryLockTests.cpp
  tests/Memory/MemoryMarkersStoreTests.cpp
  tests/Memory/MemoryMarkersTests.cpp
  tests/Memory/MemoryShrinksTests.cpp
  tests/Memory/MemoryStoreCopyTests.cpp
  tests/Memory/MemoryTurnPlannerTests.cpp
  tests/Memory/MemoryWashTests.cpp
  tests/Platform/SleepWakeTests.cpp
  tests/Screen/ScreenWaitTests.cpp
  tests/Shell/SandboxLimitsTests.cpp
  tests/Shell/ShellCardRuleZshTests.cpp
  tests/Skills/SkillSecretsTests.cpp
)

# Sources that include GLib's or Xlib's headers: GLib uses Qt's keywords
# ("signals") as member names and Xlib defines macros such as Bool and None
# that break any header read after it. They are compiled on their own and
# without the shared precompiled headers, so their includes come first.
set(ORU_PLAIN_SOURCES
  OruMac/Errands/Tools/Calendar/TaskCalendarEds.cpp
  OruMac/Errands/Tools/Contacts/TaskContactsEds.cpp
  OruMac/Errands/Tools/Speech/TaskDeviceVoice.cpp
  OruMac/Platform/Keychain.cpp
  OruMac/Skills/SkillSecretsKeychain.cpp
  OruMac/Screen/Live/MacScreenDesktop.cpp
  OruMac/Screen/Live/MacScreenKeyboard.cpp
  tests/Errands/Tools/CalendarEdsTests.cpp
  tests/Errands/Tools/ContactsEdsTests.cpp
  tests/Errands/Tools/SpeakTests.cpp
  tests/Skills/SkillSecretsKeychainTests.cpp
  tests/Screen/LiveAccessibilityTests.cpp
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
