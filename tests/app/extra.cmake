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
