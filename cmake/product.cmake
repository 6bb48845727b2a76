# The product's constants. They reach the code through the generated "product.hpp".
set(QW_VERSION "1.0.122" CACHE STRING "The product's version")
set(QW_DESKTOP_ID "net.quenderwick.app" CACHE STRING "The desktop application's identifier")
set(QW_FIREFOX_ID "addon@quenderwick.example" CACHE STRING "The browser extension's Firefox identifier")
set(QW_CHROME_ID "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" CACHE STRING "The browser extension's Chrome identifier")
set(QW_WEB_ADDRESS "https://quenderwick.example" CACHE STRING "The product's web address")
set(QW_UPDATER_KEY_FILE "" CACHE FILEPATH "The updater's minisign public key; empty for the development key")

if(NOT WIN32)
  set(QW_UPDATER_KEY "") # only the service verifies signatures, and it is never built natively
else()
  set(key_file ${QW_UPDATER_KEY_FILE})
  if(NOT key_file)
    set(key_file ${PROJECT_BINARY_DIR}/keys/dev.pub)
    if(NOT EXISTS ${key_file})
      file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/keys)
      execute_process(COMMAND minisign -G -W -f -p dev.pub -s dev.key WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/keys
                      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${key_file})
  execute_process(COMMAND base64 --wrap=0 ${key_file} OUTPUT_VARIABLE QW_UPDATER_KEY COMMAND_ERROR_IS_FATAL ANY)
endif()

configure_file(cmake/product.hpp.in generated/product.hpp @ONLY)
configure_file(cmake/updater_key.hpp.in generated/updater_key.hpp @ONLY)
configure_file(cmake/product.json.in generated/product.json @ONLY)
