set(ZUVO_APP_DIR ${PROJECT_SOURCE_DIR}/zuvo-app)
set(ZUVO_APP_BINARY_DIR ${PROJECT_BINARY_DIR}/zuvo-app)
# The user interface: built with Vite when its sources or lock file change, then compressed
# and embedded in the program. The automation program embeds its own build of the page, which
# adds the test controls (ZUVO_UI_AUTOMATION=1); the shipped page has none.
#
# The page's builds and its type check are single-threaded jobs of a minute or more each, and
# need nothing compiled: each is a target of its own without dependencies (the embedded pages
# are object libraries that link nothing). The top-level CMakeLists.txt includes this file before
# the libraries, because Ninja starts, of the jobs that are ready, those written first: so these
# run beside the first compiles instead of at the end, where one of them alone held up the build.
find_program(ZUVO_NPM npm REQUIRED)
set(ZUVO_FRONTEND ${ZUVO_APP_DIR}/frontend)
if(NOT EXISTS ${ZUVO_FRONTEND}/node_modules)
    message(FATAL_ERROR "zuvo-app/frontend/node_modules is missing: run scripts/install-deps")
endif()
file(GLOB_RECURSE ZUVO_UI_SOURCES CONFIGURE_DEPENDS ${ZUVO_FRONTEND}/src/* ${ZUVO_FRONTEND}/public/*
     ${ZUVO_FRONTEND}/automation/*)
set(ZUVO_UI_DEPENDS ${ZUVO_UI_SOURCES} ${ZUVO_FRONTEND}/index.html ${ZUVO_FRONTEND}/package-lock.json
    ${ZUVO_FRONTEND}/package.json ${ZUVO_FRONTEND}/vite.config.ts ${ZUVO_FRONTEND}/tsconfig.json
    ${ZUVO_FRONTEND}/tsconfig.lib.json ${ZUVO_APP_DIR}/cmake/embed_ui.cmake)
add_custom_command(
    OUTPUT ${ZUVO_APP_BINARY_DIR}/ui-typecheck.stamp
    COMMAND ${ZUVO_NPM} run --silent typecheck
    COMMAND ${CMAKE_COMMAND} -E touch ${ZUVO_APP_BINARY_DIR}/ui-typecheck.stamp
    DEPENDS ${ZUVO_UI_DEPENDS}
    WORKING_DIRECTORY ${ZUVO_FRONTEND}
    COMMENT "Type-checking the user interface"
    VERBATIM)
add_custom_target(zuvo_ui_typecheck ALL DEPENDS ${ZUVO_APP_BINARY_DIR}/ui-typecheck.stamp)
# zuvo_ui_page(TARGET OUT_DIR SOURCE [ENV...]): the page built by Vite (with the environment
# ENV) into OUT_DIR, embedded in SOURCE, compiled as the object library TARGET.
function(zuvo_ui_page target out source)
    add_custom_command(
        OUTPUT ${source}
        COMMAND ${CMAKE_COMMAND} -E env ZUVO_UI_OUT_DIR=${out}/dist ${ARGN}
                ${ZUVO_NPM} exec --no -- vite build --logLevel warn
        COMMAND ${CMAKE_COMMAND} -DUI_DIR=${out}/dist -DGZ_DIR=${out}/gz -DOUT=${source}
                -P ${ZUVO_APP_DIR}/cmake/embed_ui.cmake
        DEPENDS ${ZUVO_UI_DEPENDS}
        WORKING_DIRECTORY ${ZUVO_FRONTEND}
        COMMENT "Building the user interface (${target})"
        VERBATIM)
    add_library(${target} OBJECT ${source})
    target_include_directories(${target} PRIVATE ${ZUVO_APP_DIR}/src)
endfunction()
set(ZUVO_UI_OUT ${ZUVO_APP_BINARY_DIR}/ui)
set(ZUVO_UI_AUTOMATION_OUT ${ZUVO_APP_BINARY_DIR}/ui-automation)
zuvo_ui_page(zuvo_ui_shipped ${ZUVO_UI_OUT} ${ZUVO_APP_BINARY_DIR}/ui_assets.cpp)
zuvo_ui_page(zuvo_ui_automation ${ZUVO_UI_AUTOMATION_OUT}
             ${ZUVO_APP_BINARY_DIR}/ui_assets_automation.cpp ZUVO_UI_AUTOMATION=1)

