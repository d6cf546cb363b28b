# Libraries by area. Sources are globbed, so adding a file needs no edit here.
# An area may add targets of its own in an optional extra.cmake beside its
# sources (included after the libraries exist).
function(velmar_library name)
    cmake_parse_arguments(A "" "" "DIRS;DEPS" ${ARGN})
    set(srcs)
    foreach(d IN LISTS A_DIRS)
        file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${d}/*.cpp ${CMAKE_SOURCE_DIR}/${d}/*.c)
        list(APPEND srcs ${found})
    endforeach()
    if(srcs)
        add_library(${name} STATIC ${srcs})
        target_link_libraries(${name} PUBLIC ${A_DEPS})
    else()
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE ${A_DEPS})
    endif()
endfunction()

add_library(velmar_common INTERFACE)
target_include_directories(velmar_common INTERFACE
    ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
target_compile_definitions(velmar_common INTERFACE BOOST_ASIO_NO_DEPRECATED)
target_link_libraries(velmar_common INTERFACE
    Boost::system Boost::thread Boost::regex Boost::context Boost::coroutine Threads::Threads)

# Headless libraries: no display needed, tests link them directly.
velmar_library(velmar_foundation DIRS src/foundation src/foundation/net DEPS velmar_common velmar_wxbase)
velmar_library(velmar_platform DIRS src/platform DEPS velmar_foundation)
velmar_library(velmar_measure DIRS src/measure DEPS velmar_foundation velmar_platform)
velmar_library(velmar_flow DIRS src/flow DEPS velmar_foundation velmar_measure)

# The headless libraries see the toolkit without its GUI part; the define
# stays private so it never reaches the window code that links them.
foreach(lib velmar_foundation velmar_platform velmar_measure velmar_flow)
    get_target_property(_type ${lib} TYPE)
    if(_type STREQUAL "STATIC_LIBRARY")
        target_compile_definitions(${lib} PRIVATE wxUSE_GUI=0)
    endif()
endforeach()

# Embedded images (resources/CMakeLists.txt makes velmar_images).
if(EXISTS ${CMAKE_SOURCE_DIR}/resources/CMakeLists.txt)
    add_subdirectory(resources)
else()
    add_library(velmar_images INTERFACE)
endif()

# The window and everything that draws.
velmar_library(velmar_gui
    DIRS src/foundation/gui src/ui src/measure/window src/flow/window
    DEPS velmar_flow velmar_measure velmar_platform velmar_foundation velmar_images
         velmar_wxgui PkgConfig::QRCODEGEN)

if(EXISTS ${CMAKE_SOURCE_DIR}/src/velmar_3App.cpp)
    add_executable(velmar ${CMAKE_SOURCE_DIR}/src/velmar_3App.cpp)
    target_link_libraries(velmar PRIVATE velmar_gui)
endif()

foreach(area foundation platform measure flow ui)
    if(EXISTS ${CMAKE_SOURCE_DIR}/src/${area}/extra.cmake)
        include(${CMAKE_SOURCE_DIR}/src/${area}/extra.cmake)
    endif()
endforeach()
