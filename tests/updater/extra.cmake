# The updater's tests link its library; the program tests run a build of tarvel-updater that
# trusts the test key below instead of the product's key (the shipped updater has no way to be
# given another key), and a stand-in for the emulator that records how it was started.
target_link_libraries(test_${suite} PRIVATE tarvel_update)
if(TARGET PkgConfig::LIBZIP)
  target_link_libraries(test_${suite} PRIVATE PkgConfig::LIBZIP)
else()
  target_link_libraries(test_${suite} PRIVATE libzip::zip)
endif()
set(TARVEL_TEST_UPDATE_PUBLIC_KEY "2c9738e7ff2adb78daff4a4a4ea1b9ecc70a875af19d73469e7314c431f708d2")
add_executable(tarvel-updater-testkey ${CMAKE_SOURCE_DIR}/updater/main.cpp)
target_link_libraries(tarvel-updater-testkey PRIVATE tarvel_update)
target_compile_definitions(tarvel-updater-testkey PRIVATE TARVEL_UPDATE_PUBLIC_KEY="${TARVEL_TEST_UPDATE_PUBLIC_KEY}")
add_executable(tarvel-start-recorder ${CMAKE_CURRENT_LIST_DIR}/programs/start_recorder.cpp)
add_dependencies(test_${suite} tarvel-updater-testkey tarvel-start-recorder)
target_compile_definitions(test_${suite} PRIVATE TARVEL_TEST_UPDATE_PUBLIC_KEY="${TARVEL_TEST_UPDATE_PUBLIC_KEY}")
# The update check and download run against a local HTTPS server (programs/update_server.py).
target_link_libraries(test_${suite} PRIVATE tarvel_ui)
# The real program (with the test-script driver of tests/app) as the version an update installs.
add_dependencies(test_${suite} tarvel-scripted)
