# The shell's tests link the widgets and run with Qt's offscreen platform unless told otherwise.
target_link_libraries(test_${suite} PRIVATE tarvel_ui)
set_property(TARGET test_${suite} PROPERTY AUTOMOC ON)

# The program the window's end-to-end tests run: the whole tarvel program with a driver that
# plays a test script (TARVEL_TEST_SCRIPT) through the window. The product itself carries no
# script driver.
add_executable(tarvel-scripted ${CMAKE_CURRENT_LIST_DIR}/programs/scripted_main.cpp
               ${CMAKE_CURRENT_LIST_DIR}/programs/test_script.cpp ${CMAKE_CURRENT_LIST_DIR}/programs/test_script.h)
target_link_libraries(tarvel-scripted PRIVATE tarvel_ui)
target_include_directories(tarvel-scripted PRIVATE ${CMAKE_CURRENT_LIST_DIR}/programs)
set_property(TARGET tarvel-scripted PROPERTY AUTOMOC ON)
add_dependencies(test_${suite} tarvel-scripted)

# The debugger library's session window (linked statically here; the program loads it from
# libfennik.so beside itself, which the window's end-to-end program gets too).
target_link_libraries(test_${suite} PRIVATE fennik_window)
fennik_beside_program(tarvel-scripted)

# The dialog tests drive the window by its keys through QTest, and run once more under a
# virtual X server, as a user's desktop would show them.
find_package(Qt6 REQUIRED COMPONENTS Test)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TEST_X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(test_${suite} PRIVATE Qt6::Test PkgConfig::TEST_X11)
find_program(TARVEL_XVFB_RUN xvfb-run)
if(TARVEL_XVFB_RUN)
  add_test(NAME ConfigDialogsUnderXvfb
           COMMAND ${TARVEL_XVFB_RUN} -a -s "-screen 0 1600x1200x24" $<TARGET_FILE:test_${suite}>
                   --gtest_filter=ConfigDialogs*)
  set_tests_properties(ConfigDialogsUnderXvfb PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;TARVEL_BUILD_DIR=${CMAKE_BINARY_DIR};TARVEL_LOG_DIR=${CMAKE_BINARY_DIR}/test-logs;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan_system_libraries.supp")
endif()
