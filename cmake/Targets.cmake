# Compile options shared by every target of the project.
add_library(ovalis_options INTERFACE)
target_compile_options(ovalis_options INTERFACE -Wall -Wextra -Wpedantic)
target_include_directories(ovalis_options INTERFACE ${PROJECT_SOURCE_DIR})
if(OVALIS_SANITIZE)
  target_compile_options(ovalis_options INTERFACE -fsanitize=${OVALIS_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(ovalis_options INTERFACE -fsanitize=${OVALIS_SANITIZE})
endif()
if(OVALIS_FUZZ)
  # clang 14 cannot emit the function-type check of coroutine frames ("Cannot represent a
  # difference across sections"); the rest of UndefinedBehaviorSanitizer stays on.
  target_compile_options(ovalis_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize=function -fno-omit-frame-pointer)
  target_link_options(ovalis_options INTERFACE -fsanitize=address,undefined)
endif()

# ovalis_library(NAME DIR [EXCLUDE regex]): a static library of every source under DIR.
function(ovalis_library name dir)
  cmake_parse_arguments(ARG "" "EXCLUDE" "" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ovalis_options)
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ovalis_options)
  endif()
endfunction()

# Links a library's dependencies whether it came out static or header-only.
function(ovalis_link name)
  get_target_property(kind ${name} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${name} INTERFACE ${ARGN})
  else()
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
endfunction()
