# Libraries by area, each with its sources named. The platform area adds the
# stand-in command program in its extra.cmake.
add_library(velmar_common INTERFACE)
target_include_directories(velmar_common INTERFACE
    ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
# Asio and Beast compile their own functions once, in boost_net_impl.cpp,
# instead of inline in each of the heavy units that include them.
target_compile_definitions(velmar_common INTERFACE BOOST_ASIO_NO_DEPRECATED
    BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION)
target_link_libraries(velmar_common INTERFACE Boost::system Boost::thread Boost::regex Boost::context Threads::Threads)

# Headless libraries: no display needed, tests link them directly.
add_library(velmar_foundation STATIC
    src/foundation/codec.cpp
    src/foundation/gCommon.cpp
    src/foundation/helpers.cpp
    src/foundation/md5.cpp
    src/foundation/net/boost_net_impl.cpp
    src/foundation/net/netclients.cpp
    src/foundation/tables.cpp
    src/foundation/text.cpp
    src/foundation/tracelog.cpp)
target_link_libraries(velmar_foundation PUBLIC velmar_common velmar_wxbase)

# The command runner, readers and stand-in commands, compiled once for both
# the platform library and the stand-in program (extra.cmake).
add_library(velmar_platform_commands OBJECT
    src/platform/cmdrun.cpp
    src/platform/route.cpp
    src/platform/syscmd.cpp
    src/platform/sysread.cpp)
target_include_directories(velmar_platform_commands PUBLIC ${CMAKE_SOURCE_DIR}/src)

# Only the toolkit's base and the system: nothing of the foundation.
add_library(velmar_platform STATIC
    src/platform/instance_service.cpp
    src/platform/nicstats.cpp
    src/platform/tcp_acked.cpp
    src/platform/thread_latency.cpp)
target_link_libraries(velmar_platform PUBLIC velmar_platform_commands velmar_common velmar_wxbase)

add_library(velmar_measure STATIC
    src/measure/asio_thread_pool.cpp
    src/measure/figure_resets.cpp
    src/measure/ftp_pass.cpp
    src/measure/ftp_session.cpp
    src/measure/ftp_session_data.cpp
    src/measure/ftp_tick.cpp
    src/measure/inspect.cpp
    src/measure/inspect_ping.cpp
    src/measure/inspect_sys.cpp
    src/measure/reply_lines.cpp
    src/measure/upload_account.cpp)
target_link_libraries(velmar_measure PUBLIC velmar_foundation velmar_platform)

add_library(velmar_flow STATIC
    src/flow/buffer_sizing.cpp
    src/flow/display.cpp
    src/flow/hidden_keys.cpp
    src/flow/isp_lookup.cpp
    src/flow/parameter_file.cpp
    src/flow/portal.cpp
    src/flow/pretest_common.cpp
    src/flow/qr_text.cpp
    src/flow/report.cpp
    src/flow/run_adapter.cpp
    src/flow/run_sequence.cpp
    src/flow/test_parameters.cpp
    src/flow/ticket.cpp
    src/flow/trace_config.cpp
    src/flow/version_check.cpp
    src/flow/workers.cpp)
target_link_libraries(velmar_flow PUBLIC velmar_foundation velmar_measure PkgConfig::QRCODEGEN)

# The headless libraries see the toolkit without its GUI part; the define
# stays private so it never reaches the window code that links them.
foreach(lib velmar_foundation velmar_platform velmar_measure velmar_flow)
    target_compile_definitions(${lib} PRIVATE wxUSE_GUI=0)
endforeach()

# Embedded images (velmar_images).
add_subdirectory(resources)
# Each picture's source is a few bytes of data behind a compiler start-up:
# compiled in two batches they cost two start-ups, not a hundred.
set_target_properties(velmar_images PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 50)

# The window and everything that draws: the window's own files in src/ui,
# each area's window members in src/<area>/window.
add_library(velmar_gui STATIC
    src/foundation/gui/imageload.cpp
    src/ui/keys.cpp
    src/ui/qrcode_dialog.cpp
    src/ui/report_dialog.cpp
    src/ui/screens.cpp
    src/ui/single_instance.cpp
    src/ui/velmar_3Dialog.cpp
    src/ui/velmar_app.cpp
    src/ui/velmar_events.cpp
    src/ui/window_end.cpp
    src/measure/window/inspection.cpp
    src/flow/window/run_members.cpp
    src/flow/window/work_members.cpp)
target_link_libraries(velmar_gui PUBLIC
    velmar_flow velmar_measure velmar_platform velmar_foundation velmar_images
    velmar_wxgui PkgConfig::QRCODEGEN)

add_executable(velmar src/velmar_3App.cpp)
target_link_libraries(velmar PRIVATE velmar_gui)

include(${CMAKE_SOURCE_DIR}/src/platform/extra.cmake)

# The libraries' small units compiled a few at a time (VELMAR_UNITY): each
# of them is mostly the toolkit's and the standard headers, read once per
# batch instead of once per file. The Asio/Beast units stay alone, as they
# are the longest compiles and the batches run beside them.
option(VELMAR_UNITY "Compile the libraries' units in batches" ON)
if(VELMAR_UNITY)
    set_target_properties(velmar_foundation velmar_platform_commands velmar_platform velmar_measure
        velmar_flow velmar_gui PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
    set_source_files_properties(
        src/foundation/net/boost_net_impl.cpp src/foundation/net/netclients.cpp
        src/measure/ftp_session.cpp src/measure/ftp_session_data.cpp src/measure/ftp_pass.cpp
        # Each has a trace helper of its own under one name.
        src/measure/inspect_ping.cpp src/measure/inspect_sys.cpp
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endif()
