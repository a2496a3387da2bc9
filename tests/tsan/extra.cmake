# The audio thread test uses the SDL audio output.
target_link_libraries(test_${suite} PRIVATE tarvel_platform)
