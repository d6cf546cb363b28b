# The stand-in for the macOS commands. It is built from the platform sources
# themselves (not the library), so that the library can depend on it and the
# runner finds it in the build tree.
add_executable(velmar-syscmd
    ${CMAKE_SOURCE_DIR}/src/platform/syscmd/main.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/syscmd.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/sysread.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/route.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/cmdrun.cpp)
target_include_directories(velmar-syscmd PRIVATE ${CMAKE_SOURCE_DIR}/src)
set_target_properties(velmar-syscmd PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
install(TARGETS velmar-syscmd RUNTIME DESTINATION libexec/velmar)

target_compile_definitions(velmar_platform PRIVATE
    VELMAR_SYSCMD_BUILD_PATH="$<TARGET_FILE:velmar-syscmd>"
    VELMAR_SYSCMD_INSTALL_PATH="${CMAKE_INSTALL_PREFIX}/libexec/velmar/velmar-syscmd")
add_dependencies(velmar_platform velmar-syscmd)
