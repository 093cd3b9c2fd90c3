# The engine's tests fetch the products file from the loopback TLS server of content's tests.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL velmora_use_loopback_tls test_engine)
