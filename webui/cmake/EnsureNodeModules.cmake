# Installs the page's npm packages exactly as package-lock.json pins them, once per lock file:
# the hash of the lock file that node_modules was installed from is kept beside it.
#   cmake -DNPM=<npm> -DWEBUI_DIR=<webui> -DSTAMP=<file> -P EnsureNodeModules.cmake
file(SHA256 "${WEBUI_DIR}/package-lock.json" lock_hash)
set(marker "${WEBUI_DIR}/node_modules/.quarvel-lock-sha256")
set(installed_hash "")
if(EXISTS "${marker}")
  file(READ "${marker}" installed_hash)
endif()
if(NOT installed_hash STREQUAL lock_hash)
  message(STATUS "webui: installing npm packages (npm ci)")
  # An install that fails half way must not leave a marker that says it is done.
  file(REMOVE "${marker}")
  execute_process(
    COMMAND "${NPM}" ci --no-audit --no-fund
    WORKING_DIRECTORY "${WEBUI_DIR}"
    RESULT_VARIABLE npm_result)
  if(NOT npm_result EQUAL 0)
    message(FATAL_ERROR "webui: \"npm ci\" failed in ${WEBUI_DIR} (exit ${npm_result}). "
      "The page cannot be built without its npm packages; check the network to the npm registry.")
  endif()
  file(WRITE "${marker}" "${lock_hash}")
endif()
file(TOUCH "${STAMP}")
