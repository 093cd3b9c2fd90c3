# The web-service client talks HTTPS through libcurl.
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(${VELMORA_TARGET} PUBLIC PkgConfig::LIBCURL)

# The loopback TLS server of the tests (content/tests/LoopbackTlsServer.h) is built on libssl.
# A test program that uses it links it through velmora_use_loopback_tls(<test program>), called
# once the program exists (cmake_language(DEFER ...) from its folder's deps.cmake).
find_package(OpenSSL REQUIRED)
function(velmora_use_loopback_tls target)
  target_link_libraries(${target} PRIVATE OpenSSL::SSL OpenSSL::Crypto)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL velmora_use_loopback_tls test_content)
