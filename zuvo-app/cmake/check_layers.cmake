# Checks that the app's sources include only downward: each folder of src/ names the folders
# its sources may include, and the root holds main.cpp alone. Run as
#   cmake -DSRC=<zuvo-app/src> -P check_layers.cmake
# and fails with one line per fault.
cmake_minimum_required(VERSION 3.25)
if(NOT SRC)
    message(FATAL_ERROR "SRC is not set")
endif()

# What each folder may include beside itself, from the top down.
set(may_include_shell commands ws state log discovery local)
set(may_include_commands ws state log discovery local)
set(may_include_ws state log discovery local)
set(may_include_state local)
set(may_include_log local)
set(may_include_discovery local)
set(may_include_local)
set(folders shell commands ws state log discovery local)

set(faults)
file(GLOB loose RELATIVE ${SRC} ${SRC}/*.cpp ${SRC}/*.hpp)
list(REMOVE_ITEM loose main.cpp)
foreach(f IN LISTS loose)
    list(APPEND faults "${f}: a source outside the folders")
endforeach()

file(GLOB_RECURSE sources RELATIVE ${SRC} ${SRC}/*/*.cpp ${SRC}/*/*.hpp)
foreach(f IN LISTS sources)
    string(REGEX MATCH "^[^/]+" folder ${f})
    if(NOT folder IN_LIST folders)
        list(APPEND faults "${f}: folder `${folder}` has no place in the order")
        continue()
    endif()
    file(STRINGS ${SRC}/${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[^\"]*\"([^\"/]+)/.*$" "\\1" target "${line}")
        if(NOT target STREQUAL folder AND NOT target IN_LIST may_include_${folder})
            list(APPEND faults "${f}: includes `${target}/`, which is not below `${folder}/`")
        endif()
    endforeach()
endforeach()

if(faults)
    list(JOIN faults "\n" text)
    message(FATAL_ERROR "The app's sources break the layout:\n${text}")
endif()
