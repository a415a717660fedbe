# The plug-in. JUCE's plug-in helper makes "Quarvel" a static library (JUCE's modules plus
# all of our own code, compiled once) and thin format targets that link it. Tests, tools and
# benchmarks link the same library through quarvel_use_library().

set(QUARVEL_FORMATS LV2 VST3 Standalone)
if(APPLE)
  list(APPEND QUARVEL_FORMATS AU)
endif()

# The sanitizer stages build neither the bundles nor the host check, and JUCE's VST3 and LV2
# hosting (the VST3 SDK, lilv, serd, sord) is the largest part of its compile: they leave it out.
if(QUARVEL_TESTS_ONLY)
  set(QUARVEL_PLUGIN_HOSTING 0)
else()
  set(QUARVEL_PLUGIN_HOSTING 1)
endif()

juce_add_plugin(Quarvel
  PRODUCT_NAME "Quarvel"
  COMPANY_NAME "Quarvel"
  BUNDLE_ID "dev.quarvel.Quarvel"
  VERSION "${PROJECT_VERSION}"
  PLUGIN_MANUFACTURER_CODE Qrvl
  PLUGIN_CODE Qrv1
  IS_SYNTH TRUE
  NEEDS_MIDI_INPUT TRUE
  NEEDS_MIDI_OUTPUT TRUE
  IS_MIDI_EFFECT FALSE
  EDITOR_WANTS_KEYBOARD_FOCUS TRUE
  NEEDS_CURL TRUE
  NEEDS_WEB_BROWSER FALSE
  COPY_PLUGIN_AFTER_BUILD FALSE
  LV2URI "https://quarvel.dev/plugins/quarvel"
  VST3_CATEGORIES Instrument Synth
  AU_MAIN_TYPE kAudioUnitType_MusicDevice
  FORMATS ${QUARVEL_FORMATS})

target_compile_definitions(Quarvel
  PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    # mp3 is read through the system's libmpg123 (platform/Mp3AudioFormat): JUCE's decoder
    # writes past its buffers on some crafted frames.
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    # Debian ships JUCE without the bundled codecs: use the system libraries.
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    JUCE_INCLUDE_PNGLIB_CODE=0
    JUCE_INCLUDE_JPEGLIB_CODE=0
    JUCE_INCLUDE_ZLIB_CODE=0
    # The host check tool loads the built bundles through JUCE's own hosting.
    JUCE_PLUGINHOST_VST3=${QUARVEL_PLUGIN_HOSTING}
    JUCE_PLUGINHOST_LV2=${QUARVEL_PLUGIN_HOSTING}
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

target_link_libraries(Quarvel
  PRIVATE
    juce::juce_audio_utils
    juce::juce_audio_formats
    juce::juce_audio_processors
    juce::juce_gui_extra
  PUBLIC
    juce::juce_recommended_config_flags
    PkgConfig::QUARVEL_CODECS
    PkgConfig::QUARVEL_GLIB
    PkgConfig::QUARVEL_SECRET
    PkgConfig::QUARVEL_MPG123)

target_include_directories(Quarvel PUBLIC "${CMAKE_SOURCE_DIR}/src")

# Our own code is held to a high warning level; JUCE's module sources are not ours to fix.
set(QUARVEL_WARNINGS -Wall -Wextra -Wimplicit-fallthrough -Wshadow -Wnon-virtual-dtor
    -Wno-missing-field-initializers)

# Each subsystem lists its own sources and no other's, so parallel work touches separate files.
# A missing list stops the configuration rather than leaving a subsystem out.
set(QUARVEL_SOURCES "")
foreach(subsystem platform services audition core bridge webview editor plugin)
  include("${CMAKE_SOURCE_DIR}/src/${subsystem}/sources.cmake")
endforeach()
target_sources(Quarvel PRIVATE ${QUARVEL_SOURCES})
set_source_files_properties(${QUARVEL_SOURCES} PROPERTIES COMPILE_OPTIONS "${QUARVEL_WARNINGS}")

# Message-side entry points check their thread (services/ThreadChecks.h) in debug builds and in
# the sanitizer stages, whose optimised builds compile JUCE's own assertions out.
option(QUARVEL_THREAD_CHECKS "Stop on message-side calls from another thread in optimised builds" OFF)
if(QUARVEL_SANITIZE OR QUARVEL_THREAD_CHECKS)
  set_property(SOURCE ${QUARVEL_SOURCES} APPEND PROPERTY COMPILE_DEFINITIONS QUARVEL_THREAD_CHECKS=1)
endif()

# Other targets see the same JUCE headers and configuration as the library was built with.
function(quarvel_use_library target)
  target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:Quarvel,INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:Quarvel,COMPILE_DEFINITIONS>)
  target_link_libraries(${target} PRIVATE Quarvel)
  target_compile_options(${target} PRIVATE ${QUARVEL_WARNINGS})
endfunction()

if(QUARVEL_BUILD_FUZZERS)
  add_subdirectory(fuzz)
endif()

add_subdirectory(webui)
if(QUARVEL_BUILD_TESTS)
  add_subdirectory(tests)
endif()
if(QUARVEL_BUILD_BENCH AND NOT QUARVEL_TESTS_ONLY)
  add_subdirectory(bench)
endif()
add_subdirectory(tools)

include("${CMAKE_SOURCE_DIR}/cmake/ThirdPartyNotices.cmake")

# Debian's JUCE ships without the VST2 SDK headers, so VST3 cannot offer to replace a VST2 build.
foreach(format IN LISTS QUARVEL_FORMATS)
  target_compile_definitions(Quarvel_${format} PRIVATE JUCE_VST3_CAN_REPLACE_VST2=0)
endforeach()

# Debian's JUCE sets a default LV2 URI (the plug-in's bare name) before the generated one is seen,
# so the URI has to be given to the LV2 wrapper directly.
get_target_property(QUARVEL_LV2URI Quarvel JUCE_LV2URI)
target_compile_definitions(Quarvel_LV2 PRIVATE JucePlugin_LV2URI="${QUARVEL_LV2URI}")

# JUCE's generated Turtle has a few statements the LV2 schemas reject; mend them after generation.
add_custom_command(TARGET Quarvel_LV2 POST_BUILD
  COMMAND "${CMAKE_COMMAND}" -DBUNDLE=$<TARGET_FILE_DIR:Quarvel_LV2>
          -DURI=${QUARVEL_LV2URI} -P "${CMAKE_SOURCE_DIR}/cmake/FixLv2Metadata.cmake"
  VERBATIM)
