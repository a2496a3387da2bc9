# The shell's tests link the widgets and run with Qt's offscreen platform unless told otherwise.
target_link_libraries(test_${suite} PRIVATE tarvel_ui)
set_property(TARGET test_${suite} PROPERTY AUTOMOC ON)
