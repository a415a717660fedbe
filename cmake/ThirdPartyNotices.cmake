# THIRD_PARTY_NOTICES.txt, generated at build time (cmake/MakeNotices.cmake) and shipped in every
# bundle: Contents/Resources inside the VST3, LV2 and AU bundles, beside the Standalone program.
# "notices.read" looks in exactly those places.

# The General MIDI banks scripts/install-deps.sh installs; their Debian licences are shipped.
set(QUARVEL_NOTICE_BANK_PACKAGES timgm6mb-soundfont fluid-soundfont-gm musescore-general-soundfont-small)

set(QUARVEL_NOTICES "${CMAKE_BINARY_DIR}/THIRD_PARTY_NOTICES.txt")
set(notices_inputs "${CMAKE_SOURCE_DIR}/cmake/MakeNotices.cmake")
if(EXISTS "${CMAKE_SOURCE_DIR}/webui/package-lock.json")
  list(APPEND notices_inputs "${CMAKE_SOURCE_DIR}/webui/package-lock.json")
endif()

add_custom_command(
  OUTPUT "${QUARVEL_NOTICES}"
  COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${QUARVEL_NOTICES}" "-DVERSION=${PROJECT_VERSION}"
          "-DJUCE_COPYRIGHT=/usr/share/doc/juce-modules-source/copyright"
          "-DBANK_PACKAGES=${QUARVEL_NOTICE_BANK_PACKAGES}"
          "-DWEBUI_DIR=${CMAKE_SOURCE_DIR}/webui"
          -P "${CMAKE_SOURCE_DIR}/cmake/MakeNotices.cmake"
  DEPENDS ${notices_inputs}
  COMMENT "Third-party notices"
  VERBATIM)
add_custom_target(quarvel_notices DEPENDS "${QUARVEL_NOTICES}")

foreach(format IN LISTS QUARVEL_FORMATS)
  set(target Quarvel_${format})
  if(format STREQUAL "Standalone")
    set(destination "$<TARGET_FILE_DIR:${target}>")
  else()
    get_target_property(bundle ${target} JUCE_PLUGIN_ARTEFACT_FILE)
    set(destination "${bundle}/Contents/Resources")
  endif()

  # Runs after the bundle is built, on every build; copying only what changed.
  add_custom_target(${target}_notices ALL
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${destination}"
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${QUARVEL_NOTICES}" "${destination}/THIRD_PARTY_NOTICES.txt"
    VERBATIM)
  add_dependencies(${target}_notices ${target} quarvel_notices)
endforeach()
