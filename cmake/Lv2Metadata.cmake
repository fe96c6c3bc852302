# The LV2 bundle's description, rewritten from the processor right after JUCE's helper writes it
# (tools/lv2meta): choice and switch labels on their real values, whole-number parameters marked
# as integers, exact defaults, a mailto: maintainer address, and the factory programs as the
# plug-in's own presets with a label and a comment. It runs as a post-build step of the LV2
# target, so every build of the bundle carries it; the bundle relinks when the tool changes.
if(TARGET Sorkel_LV2)
    add_executable(sorkel-lv2meta ${CMAKE_CURRENT_SOURCE_DIR}/tools/lv2meta/Lv2Metadata.cpp)
    target_link_libraries(sorkel-lv2meta PRIVATE Sorkel)
    set_target_properties(sorkel-lv2meta PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

    add_dependencies(Sorkel_LV2 sorkel-lv2meta)
    set_property(TARGET Sorkel_LV2 APPEND PROPERTY LINK_DEPENDS ${CMAKE_BINARY_DIR}/sorkel-lv2meta)
    # Added after juce_add_plugin's own post-build step, so it runs after JUCE's helper.
    add_custom_command(TARGET Sorkel_LV2 POST_BUILD
        COMMAND ${CMAKE_BINARY_DIR}/sorkel-lv2meta $<TARGET_FILE_DIR:Sorkel_LV2>
        VERBATIM)
endif()
