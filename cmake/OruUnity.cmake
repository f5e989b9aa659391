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
  OruMac/Platform/FileOps.cpp
  OruMac/Platform/Json.cpp
  OruMac/Platform/PrivateFiles.cpp
  OruMac/Platform/ZipArchive.cpp
  OruMac/Client/HistorySections.cpp
  OruMac/Client/OruRecords.cpp
  OruMac/Client/OruTask.cpp
  OruMac/Client/TaskStep.cpp
  OruMac/Client/TaskStepStream.cpp
  OruMac/Chat/LinkedConnection.cpp
  OruMac/Chat/Message.cpp
  OruMac/Chat/StoreContainer.cpp
  OruMac/Context/DocumentReader.cpp
  OruMac/Memory/Store/MemoryLinkCleanup.cpp
  OruMac/Memory/Store/MemoryLocation.cpp
  OruMac/Memory/Store/MemoryLocationNotes.cpp
  OruMac/Memory/Store/MemoryNote.cpp
  OruMac/Memory/Store/MemoryRecovery.cpp
  OruMac/Memory/Store/MemoryStore.cpp
  OruMac/Memory/Store/MemoryStoreCopy.cpp
  OruMac/Memory/Store/MemoryStoreDeletes.cpp
  OruMac/Memory/Store/MemoryStoreExport.cpp
  OruMac/Memory/Store/MemoryStoreLink.cpp
  OruMac/Memory/Store/MemoryWash.cpp
  OruMac/Memory/Store/OwnerCheck.cpp
  OruMac/Memory/Turns/MemoryApplyAnswer.cpp
  OruMac/Memory/Turns/MemoryCardWaits.cpp
  OruMac/Memory/Turns/MemoryShrinks.cpp
  OruMac/Memory/Turns/MemoryTurnPlanner.cpp
  OruMac/Memory/Turns/MemoryUndo.cpp
  OruMac/Memory/Turns/MemoryWriteOutcomes.cpp
  OruMac/Memory/Turns/MemoryWriter.cpp
  OruMac/Memory/Turns/SuggestionDismissals.cpp
  OruMac/Privacy/WashFiles.cpp
  OruMac/History/HistoryRowMenu.cpp
  OruMac/History/ToolCategories.cpp
  OruMac/Brain/BrainInotifyWatching.cpp
  OruMac/Brain/BrainLiveRefresh.cpp
  OruMac/Brain/BrainRetriever.cpp
  OruMac/Brain/BrainStatusRegistry.cpp
  OruMac/Brain/EmbeddingMath.cpp
  OruMac/Skills/SkillFolderOps.cpp
  OruMac/Skills/SkillLibraryImport.cpp
  OruMac/Skills/SkillSecretsKeychain.cpp
  OruMac/Skills/SkillZipImport.cpp
  OruMac/Errands/Chat/ErrandFollowUpContext.cpp
  OruMac/Errands/Contract/TaskPermission.cpp
  OruMac/Errands/Presence/ErrandCapsule.cpp
  OruMac/Errands/Runtime/TaskWorkspace.cpp
  OruMac/Errands/Tools/Bluetooth/TaskBluetooth.cpp
  OruMac/Errands/Tools/Calendar/TaskCalendar.cpp
  OruMac/Errands/Tools/Calendar/TaskCalendarTools.cpp
  OruMac/Errands/Tools/Contacts/TaskContacts.cpp
  OruMac/Errands/Tools/Contacts/TaskContactsEds.cpp
  OruMac/Errands/Tools/Deliver/TaskSharedFile.cpp
  OruMac/Errands/Tools/Device/TaskDeviceGate.cpp
  OruMac/Errands/Tools/Maps/TaskMaps.cpp
  OruMac/Errands/Tools/Memory/TaskMemoryTools.cpp
  OruMac/Errands/Tools/Photos/TaskPhotoLibrary.cpp
  OruMac/Errands/Tools/Schedules/TaskScheduleTools.cpp
  OruMac/Errands/Tools/Speech/TaskSpeak.cpp
  OruMac/Errands/Tools/Status/TaskDeviceStatus.cpp
  OruMac/Errands/Tools/Web/TaskWebTools.cpp
  OruMac/Screen/Live/MacAXSystemWide.cpp
  OruMac/Screen/Live/MacAtspiBus.cpp
  OruMac/Screen/Live/MacScreenKeyboard.cpp
  OruMac/Screen/Tools/MacScreenArguments.cpp
  OruMac/Screen/Tools/MacScreenTapTool.cpp
  OruMac/Shell/Analysis/TaskShellInstallers.cpp
  OruMac/Shell/Analysis/TaskShellWrappers.cpp
  OruMac/Shell/Process/MacProcess.cpp
  OruMac/Shell/Process/MacShell.cpp
  OruMac/Shell/Process/MacSpawn.cpp
  OruMac/Shell/Process/SandboxControlGroup.cpp
  OruMac/Shell/Process/SandboxNetwork.cpp
  OruMac/Shell/Process/SandboxWatch.cpp
  OruMac/Shell/Process/WorkspaceUsage.cpp
  OruMac/Shell/TaskShellStart.cpp
  OruMac/Shell/Tools/TaskShellTools.cpp
  OruMac/Interface/Answer/MarkdownConvert.cpp
  OruMac/Interface/Answer/ReportSheet.cpp
  OruMac/Interface/ChatWindow/Lens/LensQuestions.cpp
  OruMac/Interface/ChatWindow/Rows/MacMessageRowModel.cpp
  OruMac/Interface/Errand/StepCapsule.cpp
  OruMac/App/ErrandToolFamiliesLive.cpp
  OruMac/App/Verify/VerifyDownloadCheck.cpp
  OruMac/App/Verify/VerifyDownloadView.cpp
  tests/Client/RequestTests.cpp
  tests/Client/TaskStepStreamTests.cpp
  tests/Client/VoiceTests.cpp
  tests/Chat/ChatRequestBodyTests.cpp
  tests/Chat/ConversationTests.cpp
  tests/Chat/ConversationTextTests.cpp
  tests/Chat/FeedbackTests.cpp
  tests/Chat/LinkedConnectionTests.cpp
  tests/Chat/LiveSessionsTests.cpp
  tests/Chat/MessageTests.cpp
  tests/Chat/PreparedContextTests.cpp
  tests/Chat/StoreContainerTests.cpp
  tests/Context/DocumentFormatsTests.cpp
  tests/Privacy/WashTests.cpp
  tests/History/ChatIndexStoreTests.cpp
  tests/History/RecallPlanTests.cpp
  tests/Memory/MemoryApplyBlockTests.cpp
  tests/Memory/MemoryFileWritesTests.cpp
  tests/Memory/MemoryFilesTests.cpp
  tests/Memory/MemoryJournalTests.cpp
  tests/Memory/MemoryLocationTests.cpp
  tests/Memory/MemoryLockTests.cpp
  tests/Memory/MemoryMarkersStoreTests.cpp
  tests/Memory/MemoryMarkersTests.cpp
  tests/Memory/MemoryRecoveryTests.cpp
  tests/Memory/MemorySearchTests.cpp
  tests/Memory/MemoryShrinksTests.cpp
  tests/Memory/MemoryStoreCopyTests.cpp
  tests/Memory/MemoryStoreDeletesTests.cpp
  tests/Memory/MemoryStoreErrorTests.cpp
  tests/Memory/MemoryStoreExportTests.cpp
  tests/Memory/MemoryStoreLinkTests.cpp
  tests/Memory/MemoryStoreSettleTests.cpp
  tests/Memory/MemoryStoreTests.cpp
  tests/Memory/MemorySwitchTests.cpp
  tests/Memory/MemoryTurnPlannerTests.cpp
  tests/Memory/MemoryWashTests.cpp
  tests/Memory/MemoryWriterOutcomesTests.cpp
  tests/Memory/MemoryWriterTests.cpp
  tests/Memory/MemoryWriterUndoTests.cpp
  tests/Memory/NoteTitlesTests.cpp
  tests/Brain/BrainRefreshTests.cpp
  tests/Brain/BrainRemovalTests.cpp
  tests/Brain/BrainStatusRegistryTests.cpp
  tests/Brain/RagChunkerTests.cpp
  tests/Skills/SkillExportDeleteTests.cpp
  tests/Skills/SkillExportTests.cpp
  tests/Skills/SkillImportTests.cpp
  tests/Skills/SkillImportZipTests.cpp
  tests/Skills/SkillLibraryReadTests.cpp
  tests/Skills/SkillSecretsTests.cpp
  tests/Errands/ErrandCrashTests.cpp
  tests/Errands/ErrandEndToEndTests.cpp
  tests/Errands/ErrandPresenceTests.cpp
  tests/Errands/ErrandVoiceTests.cpp
  tests/Errands/TaskPaidCallJournalTests.cpp
  tests/Errands/TaskPermissionsTests.cpp
  tests/Errands/TaskResultRecordingTests.cpp
  tests/Errands/TaskRunnersTests.cpp
  tests/Errands/TaskSecretsTests.cpp
  tests/Errands/TaskStepFullTextTests.cpp
  tests/Errands/TaskStoreTests.cpp
  tests/Errands/TaskSystemPromptTests.cpp
  tests/Errands/TaskToolsTests.cpp
  tests/Errands/TaskTranscriptFittingTests.cpp
  tests/Errands/TaskUnsettledStepsTests.cpp
  tests/Errands/Tools/BluetoothTests.cpp
  tests/Errands/Tools/ClipboardToolsTests.cpp
  tests/Errands/Tools/HealthToolsTests.cpp
  tests/Errands/Tools/MapsTests.cpp
  tests/Errands/Tools/MemoryToolsTests.cpp
  tests/Errands/Tools/PhotoSearchTests.cpp
  tests/Errands/Tools/ScheduleToolsTests.cpp
  tests/Errands/Tools/WebToolsTests.cpp
  tests/Screen/ScreenScrollTests.cpp
  tests/Screen/ScreenTapTests.cpp
  tests/Screen/ScreenTypeTests.cpp
  tests/Screen/ScreenWaitTests.cpp
  tests/Shell/SandboxLimitsTests.cpp
  tests/Shell/ShellCardRuleZshTests.cpp
  tests/Shell/ShellStopTests.cpp
  tests/Shell/ShellWordsTests.cpp
  tests/Shell/ShellWordsZshTests.cpp
  tests/Interface/Answer/MarkdownAnswerTests.cpp
  tests/Interface/Answer/StreamingAnswerTextTests.cpp
  tests/Interface/Answer/TranscriptFollowerTests.cpp
  tests/Interface/Answer/TrayDeliveryTests.cpp
  tests/Interface/ChatWindow/VoiceControlsTests.cpp
  tests/Interface/Settings/PermissionRowTests.cpp
  tests/Interface/Settings/PrivacyReportPaneTests.cpp
  tests/Interface/Settings/ScreenSettingsRowTests.cpp
  tests/Interface/Memory/MemoryCardsRenderTests.cpp
  tests/Interface/Memory/MemorySavedCardModelTests.cpp
  tests/Interface/Errand/TaskApprovalCardTests.cpp
  tests/Interface/Errand/TaskCardRenderTests.cpp
  tests/Interface/Errand/WorkHostTests.cpp
  tests/App/AppServicesBrainTests.cpp
  tests/App/SeamInstallTests.cpp
  tests/Platform/SleepWakeTests.cpp
  tests/Interface/ChatWindow/HistoryRenderTests.cpp
  tests/Interface/ChatWindow/HistorySidebarTests.cpp
  tests/Interface/ChatWindow/LensViewTests.cpp
  tests/App/ErrandPaneHostTests.cpp
  tests/App/ChatWindowHostLaunchTests.cpp
  tests/Errands/ErrandFactsTests.cpp
  tests/Interface/Memory/MemoryCardFlowTests.cpp
  tests/Interface/ChatWindow/LensOfflineQueueTests.cpp
  tests/Interface/ChatWindow/LensQuestionsTests.cpp
  tests/Interface/ChatWindow/LensSessionTests.cpp
  tests/Interface/ChatWindow/ModelModeTests.cpp
  tests/Memory/MemoryLockPolkitTests.cpp
  tests/Skills/SkillSettingsTests.cpp
  # Holds the test programs' main, which the stand-in service has its own of.
  tests/support/TestMain.cpp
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
