# The stand-in for the macOS commands, linked from the platform's command
# objects; the platform library depends on it so that the runner finds it in
# the build tree.
add_executable(velmar-syscmd ${CMAKE_SOURCE_DIR}/src/platform/syscmd/main.cpp)
target_link_libraries(velmar-syscmd PRIVATE velmar_platform_commands)
set_target_properties(velmar-syscmd PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
install(TARGETS velmar-syscmd RUNTIME DESTINATION libexec/velmar)

target_compile_definitions(velmar_platform_commands PRIVATE
    VELMAR_SYSCMD_BUILD_PATH="$<TARGET_FILE:velmar-syscmd>"
    VELMAR_SYSCMD_INSTALL_PATH="${CMAKE_INSTALL_PREFIX}/libexec/velmar/velmar-syscmd")
add_dependencies(velmar_platform velmar-syscmd)
