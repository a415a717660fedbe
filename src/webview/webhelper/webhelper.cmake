# The web helper executable: WebKitGTK in a process of its own, embedded into the editor. It is
# copied next to every plug-in binary and the Standalone, where the web view layer looks for it.
pkg_check_modules(QUARVEL_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)

add_executable(quarvel_webhelper
  "${CMAKE_CURRENT_LIST_DIR}/WebHelperMain.cpp"
  "${CMAKE_SOURCE_DIR}/src/webview/PipeFrameDecoder.cpp")
set_target_properties(quarvel_webhelper PROPERTIES OUTPUT_NAME "quarvel-webhelper")
target_include_directories(quarvel_webhelper PRIVATE "${CMAKE_SOURCE_DIR}/src")
target_link_libraries(quarvel_webhelper PRIVATE PkgConfig::QUARVEL_WEBKIT)
target_compile_options(quarvel_webhelper PRIVATE ${QUARVEL_WARNINGS})

foreach(format IN LISTS QUARVEL_FORMATS)
  if(TARGET Quarvel_${format} AND NOT format STREQUAL "AU")
    add_dependencies(Quarvel_${format} quarvel_webhelper)
    add_custom_command(TARGET Quarvel_${format} POST_BUILD
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:quarvel_webhelper>"
              "$<TARGET_FILE_DIR:Quarvel_${format}>/"
      VERBATIM)
  endif()
endforeach()
