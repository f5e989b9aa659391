# What `cmake --install` puts beside the program (bin/oru, and the bundled
# skills of resources/) so that an installed O.ru is a desktop application,
# and the Debian package made from that tree (scripts/package runs CPack).
#
#   <prefix>/share/oru/assets/                the fonts and icons the interface kit reads,
#                                             laid out like node_modules, with their licences
#   <prefix>/share/applications/ai.quoril.oru.desktop     the application menu entry
#   <prefix>/share/icons/hicolor/scalable/apps/ai.quoril.oru.svg
#   <prefix>/share/icons/hicolor/<N>x<N>/apps/ai.quoril.oru.png   drawn from the SVG at build time
#   <prefix>/share/metainfo/ai.quoril.oru.metainfo.xml    the software centre's description
#
# Nothing here names the prefix: the program finds share/oru beside its own
# bin/ folder, so a tree installed anywhere works.
include(GNUInstallDirs)

set(ORU_APP_ID ai.quoril.oru)
set(_oru_res ${PROJECT_SOURCE_DIR}/resources)
# Files made at build time only for the installed tree. Outside the paths the
# build-tree program looks in (bin/../share/oru), so the programs and tests
# run from the build tree keep reading the whole npm packages.
set(ORU_INSTALL_STAGE ${CMAKE_BINARY_DIR}/install-stage)
# The build-time tools run under the build's sanitizers; what they leave
# unfreed at exit is of no interest and must not fail the build.
set(_oru_tool_env ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0)

# ---------------------------------------------------------------- the kit's fonts and icons
set(_oru_node_modules ${PROJECT_SOURCE_DIR}/third_party_assets/node_modules)
set(ORU_INSTALL_TARGETS oru)
if(EXISTS ${_oru_node_modules}/geist AND EXISTS ${_oru_node_modules}/lucide-static)
  # The kit's own face names and symbol table say which files it reads.
  add_executable(oru-kit-asset-files ${_oru_res}/tools/KitAssetFiles.cpp)
  target_link_libraries(oru-kit-asset-files PRIVATE OruInterfaceKit Qt6::Gui)
  set_target_properties(oru-kit-asset-files PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
  set(_oru_assets_stage ${ORU_INSTALL_STAGE}/assets)
  set(_oru_assets_lock)
  if(EXISTS ${PROJECT_SOURCE_DIR}/third_party_assets/package-lock.json)
    set(_oru_assets_lock ${PROJECT_SOURCE_DIR}/third_party_assets/package-lock.json)
  endif()
  set(_oru_assets_stamp ${ORU_INSTALL_STAGE}/assets.stamp)
  add_custom_command(OUTPUT ${_oru_assets_stamp}
    COMMAND ${_oru_tool_env} $<TARGET_FILE:oru-kit-asset-files> ${_oru_node_modules} ${_oru_assets_stage}
    COMMAND ${CMAKE_COMMAND} -E touch ${_oru_assets_stamp}
    # Again when the kit's table changes (the tool is relinked) or the npm
    # packages are installed at other versions (install-deps copies the lock).
    DEPENDS oru-kit-asset-files ${_oru_assets_lock}
    COMMENT "Gathering the fonts and icons the interface kit reads, for the installed tree"
    VERBATIM)
  add_custom_target(OruInstallAssets ALL DEPENDS ${_oru_assets_stamp})
  list(APPEND ORU_INSTALL_TARGETS OruInstallAssets)
  install(DIRECTORY ${_oru_assets_stage}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/oru/assets)
  # The open licences go with the files they cover.
  foreach(_pkg geist lucide-static)
    file(GLOB _oru_licences ${_oru_node_modules}/${_pkg}/LICENSE*)
    if(NOT _oru_licences)
      message(FATAL_ERROR "The npm package ${_pkg} has no LICENSE file; its files cannot be installed without one")
    endif()
    install(FILES ${_oru_licences} DESTINATION ${CMAKE_INSTALL_DATADIR}/oru/assets/${_pkg})
  endforeach()
else()
  message(WARNING "No npm assets in ${_oru_node_modules} (scripts/install-deps installs them): "
                  "an installed O.ru would lack its fonts and icons")
endif()

# ---------------------------------------------------------------- the program's icon
add_executable(oru-icon-pngs ${_oru_res}/tools/IconPngs.cpp)
target_link_libraries(oru-icon-pngs PRIVATE Qt6::Gui Qt6::Svg)
set_target_properties(oru-icon-pngs PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
set(ORU_ICON_SIZES 16 24 32 48 64 128 256 512)
set(_oru_icon_svg ${_oru_res}/icons/${ORU_APP_ID}.svg)
set(_oru_icons_stage ${ORU_INSTALL_STAGE}/icons)
set(_oru_pngs)
foreach(_size IN LISTS ORU_ICON_SIZES)
  list(APPEND _oru_pngs ${_oru_icons_stage}/${_size}x${_size}/apps/${ORU_APP_ID}.png)
endforeach()
add_custom_command(OUTPUT ${_oru_pngs}
  COMMAND ${_oru_tool_env} $<TARGET_FILE:oru-icon-pngs> ${_oru_icon_svg} ${_oru_icons_stage} ${ORU_APP_ID} ${ORU_ICON_SIZES}
  DEPENDS oru-icon-pngs ${_oru_icon_svg}
  COMMENT "Drawing the program's icon at the icon theme's sizes"
  VERBATIM)
add_custom_target(OruIconPngs ALL DEPENDS ${_oru_pngs})
list(APPEND ORU_INSTALL_TARGETS OruIconPngs)
install(FILES ${_oru_icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(_size IN LISTS ORU_ICON_SIZES)
  install(FILES ${_oru_icons_stage}/${_size}x${_size}/apps/${ORU_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
endforeach()

# ---------------------------------------------------------------- menu entry and software centre
install(FILES ${_oru_res}/desktop/${ORU_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_oru_res}/desktop/${ORU_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The Memory lock's owner check asks polkit with this action; polkit reads
# actions only from its own folder, so it takes effect under the /usr prefix
# (the package's).
install(FILES ${_oru_res}/polkit/${ORU_APP_ID}.policy DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)

# ---------------------------------------------------------------- the Debian package
# What dpkg-shlibdeps cannot see, because nothing links it: the QML modules
# the interface imports and the Qt plugins loaded by name (every qml6-module-*
# of scripts/packages.txt, so a module added for building is a dependency of
# the package too), and the programs an errand's commands run through.
file(STRINGS ${PROJECT_SOURCE_DIR}/scripts/packages.txt _oru_dev_packages REGEX "^[a-z0-9]")
set(_oru_depends)
foreach(_pkg IN LISTS _oru_dev_packages)
  if(_pkg MATCHES "^qml6-module-")
    list(APPEND _oru_depends ${_pkg})
  endif()
endforeach()
list(APPEND _oru_depends
  # Qt Positioning's GeoClue backend and Qt TextToSpeech's speech-dispatcher backend.
  libqt6positioning6-plugins
  qt6-speech-speechd-plugin
  # Errand commands: confined by bubblewrap (/usr/bin/bwrap), networked through
  # slirp4netns (/usr/bin/slirp4netns), run by /bin/zsh.
  bubblewrap
  slirp4netns
  zsh
  # The device link's network helper (share/oru/link) runs under Node.js.
  nodejs)
foreach(_pkg IN LISTS _oru_depends)
  if(NOT _pkg IN_LIST _oru_dev_packages)
    message(FATAL_ERROR "The package depends on ${_pkg}, which scripts/packages.txt lacks: "
                        "tests would not run with what users get")
  endif()
endforeach()
# The libraries loaded on first call (cmake/OruLazyLibrary.cmake) are not
# linked either, and a missing one stops the program at its first call: the
# packages that hold them here are dependencies too.
get_property(_oru_lazy_files GLOBAL PROPERTY ORU_LAZY_LIBRARY_FILES)
find_program(ORU_DPKG_QUERY dpkg-query)
if(ORU_DPKG_QUERY AND _oru_lazy_files)
  list(REMOVE_DUPLICATES _oru_lazy_files)
  foreach(_file IN LISTS _oru_lazy_files)
    execute_process(COMMAND ${ORU_DPKG_QUERY} -S "*/${_file}" OUTPUT_VARIABLE _owners ERROR_QUIET)
    # "libsonic0:amd64: /usr/lib/x86_64-linux-gnu/libsonic.so.0", one line a
    # holder; the one for this build's architecture is taken.
    string(REGEX MATCH "(^|\n)([a-z0-9.+-]+)(:[a-z0-9]+)?: [^\n]*/${CMAKE_LIBRARY_ARCHITECTURE}/${_file}" _line "${_owners}")
    if(NOT CMAKE_MATCH_2)
      message(WARNING "No installed package holds ${_file}, which the program loads on first call: "
                      "the Debian package will not depend on it")
      continue()
    endif()
    list(APPEND _oru_lazy_depends ${CMAKE_MATCH_2})
  endforeach()
  list(REMOVE_DUPLICATES _oru_lazy_depends)
  list(APPEND _oru_depends ${_oru_lazy_depends})
endif()
list(JOIN _oru_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# Services of the desktop O.ru talks to, which a desktop usually has running:
# the Secret Service (keychain), Evolution Data Server (calendars, contacts),
# the accessibility bus (other applications' windows), the opener of links and
# files, and Qt's Wayland platform (without it Qt runs through XWayland).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, evolution-data-server, at-spi2-core, xdg-utils, qt6-wayland")

set(ORU_PACKAGE_MAINTAINER "Quoril <oru@quoril.ai>" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME oru)
set(CPACK_PACKAGE_VENDOR Quoril)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "personal assistant for questions and errands")
# CPack puts the summary above this text.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "O.ru answers one person's questions and runs multi-step errands for them
through a cloud model service, while their notes, skills, linked folders and
settings stay on their own computer. Errands use tools on this computer and ask
before any step that changes something; their commands run confined by
bubblewrap in a sandbox folder.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORU_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
include(CPack)
