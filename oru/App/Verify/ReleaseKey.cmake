# The release-signing public key the Verify Download window checks manifests
# against, built into OruApp as the resource ":/oru/oru-release-public-key.asc".
# A build for another signer names its armored public key with
# -DORU_RELEASE_KEY=<file>; the default is the project's own key.
set(ORU_RELEASE_KEY "${CMAKE_CURRENT_LIST_DIR}/oru-release-public-key.asc"
    CACHE FILEPATH "Armored OpenPGP public key that release manifests are signed with")
# A build folder made before the sources moved remembers the project's own key
# at its old place; point it at the key's place now.
string(FIND "${ORU_RELEASE_KEY}" "${PROJECT_SOURCE_DIR}/" _oru_key_at)
get_filename_component(_oru_key_name "${ORU_RELEASE_KEY}" NAME)
if(NOT EXISTS "${ORU_RELEASE_KEY}" AND _oru_key_at EQUAL 0 AND _oru_key_name STREQUAL "oru-release-public-key.asc")
  set(ORU_RELEASE_KEY "${CMAKE_CURRENT_LIST_DIR}/oru-release-public-key.asc" CACHE FILEPATH
      "Armored OpenPGP public key that release manifests are signed with" FORCE)
endif()
if(NOT EXISTS "${ORU_RELEASE_KEY}")
  message(FATAL_ERROR "ORU_RELEASE_KEY names no file: ${ORU_RELEASE_KEY}")
endif()
set_source_files_properties("${ORU_RELEASE_KEY}" PROPERTIES QT_RESOURCE_ALIAS "oru-release-public-key.asc")
qt_add_resources(OruApp oru_release_key PREFIX "/oru" FILES "${ORU_RELEASE_KEY}")
