# Copies the kit's run-time assets (brand font files and symbol icons, from the
# npm packages installed by scripts/install-deps) next to an executable, into
# <executable folder>/assets laid out like node_modules, after each build.
# Missing packages are skipped: the kit then falls back to the system font and
# draws placeholder symbols.
#
#   include(${PROJECT_SOURCE_DIR}/oru/Interface/Kit/KitAssets.cmake)
#   oru_kit_copy_assets(my-target)
function(oru_kit_copy_assets target)
  set(_nm ${PROJECT_SOURCE_DIR}/third_party_assets/node_modules)
  set(_dest $<TARGET_FILE_DIR:${target}>/assets)
  foreach(_sub geist/dist/fonts/geist-sans geist/dist/fonts/geist-mono lucide-static/icons)
    if(EXISTS ${_nm}/${_sub})
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${_nm}/${_sub} ${_dest}/${_sub}
        VERBATIM)
    endif()
  endforeach()
endfunction()
