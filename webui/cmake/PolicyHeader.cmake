# Turns the page's policy (written beside the built document) into a C++ header, so the web
# helper sends the very policy that allows the page's script by its hash.
#   cmake -DIN=<index.policy.txt> -DOUT=<PagePolicy.h> -P PolicyHeader.cmake
file(READ "${IN}" policy)
string(STRIP "${policy}" policy)
if(policy STREQUAL "" OR policy MATCHES "[\"\\\\\n]")
  message(FATAL_ERROR "webui: the page's policy in ${IN} is empty or not one plain line")
endif()
set(text "// Generated from the built page by webui/cmake/PolicyHeader.cmake. Do not edit.\n#pragma once\n\nnamespace quarvel\n{\ninline constexpr const char* pagePolicy = \"${policy}\";\n} // namespace quarvel\n")
# Rewritten only when it changes, so the helper is not rebuilt for nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
