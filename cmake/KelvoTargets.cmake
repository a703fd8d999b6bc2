# Adds each listed directory that has a CMakeLists.txt; with no list, every
# direct child directory that has one, in name order.
function(kelvo_add_subdirectories)
  set(dirs ${ARGN})
  if(NOT dirs)
    file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    set(dirs ${children})
  endif()
  foreach(dir IN LISTS dirs)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# kelvo_add_library(NAME SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# Public headers live in <dir>/include/kelvo/<area>/ and are included as
# "kelvo/<area>/x.h"; everything under the directory's src/ is private.
function(kelvo_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  if(KELVO_UNITY_BUILD AND TARGET kelvo-product-pch)
    # Deferred to the end of the library's directory, which may give it a
    # precompiled header of its own.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _kelvo_share_pch [[${name}]] kelvo-product-pch)")
  endif()
endfunction()

# `name` reuses the precompiled header of `pch` unless it has its own, does
# not reach kelvo-base (whose JSON type the header holds), or compiles with
# -pthread or -fopenmp (a header precompiled without them is not used with them).
function(_kelvo_share_pch name pch)
  get_target_property(own ${name} PRECOMPILE_HEADERS)
  if(own)
    return()
  endif()
  _kelvo_link_closure(${name} closure)
  if(NOT "kelvo-base" IN_LIST closure)
    return()
  endif()
  foreach(link IN LISTS closure)
    get_target_property(options ${link} INTERFACE_COMPILE_OPTIONS)
    if("-pthread" IN_LIST options OR options MATCHES "-fopenmp")
      return()
    endif()
  endforeach()
  target_precompile_headers(${name} REUSE_FROM ${pch})
endfunction()

# The targets whose usage requirements `name` compiles with: those it links,
# and those they link publicly, at any depth.
function(_kelvo_link_closure name out)
  get_target_property(queue ${name} LINK_LIBRARIES)
  set(seen "")
  while(NOT queue STREQUAL "")
    list(POP_FRONT queue link)
    if(TARGET ${link} AND NOT link IN_LIST seen)
      list(APPEND seen ${link})
      get_target_property(links ${link} INTERFACE_LINK_LIBRARIES)
      if(links)
        list(APPEND queue ${links})
      endif()
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# kelvo_add_test(NAME [LONG] SOURCES ... [LIBS ...] [LABELS ...])
# One CTest entry per test binary. Test binaries share the precompiled header
# of kelvo-test-pch (tests/CMakeLists.txt). LONG: a suite of a minute or more,
# started before the others; a clean build has no earlier times for ctest to
# order by, and such a suite begun near the end runs on alone.
function(kelvo_add_test name)
  cmake_parse_arguments(ARG "LONG" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kelvo-base GTest::gtest GTest::gmock kelvo-test-main nlohmann_json::nlohmann_json Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_options(${name} PRIVATE -Wall -Wextra -pthread)
  target_precompile_headers(${name} REUSE_FROM kelvo-test-pch)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "KELVO_SOURCE_DIR=${PROJECT_SOURCE_DIR};KELVO_BINARY_DIR=${PROJECT_BINARY_DIR}"
    TIMEOUT 600)
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  if(ARG_LONG)
    set_tests_properties(${name} PROPERTIES COST 1000)
  endif()
endfunction()

# kelvo_use_product_allocator(TARGET): the executable allocates with
# gperftools' tcmalloc, whose per-thread caches serve the many small blocks
# of a keystroke's search and its JSON in a fraction of glibc's time. Not
# under the sanitizers, which bring an allocator of their own.
function(kelvo_use_product_allocator target)
  if(NOT kelvo_build_type STREQUAL "SANITIZE")
    # Linked even though no symbol of its own is named: it replaces malloc.
    target_link_libraries(${target} PRIVATE
      "-Wl,--push-state,--no-as-needed" PkgConfig::TCMALLOC "-Wl,--pop-state")
  endif()
endfunction()

# kelvo_runtimes_first(TARGET): the executable names the allocator, the C and
# C++ runtimes and the libraries with the most symbols bound at start-up
# before its other libraries. The dynamic loader looks each of the 29,000
# symbols it binds at start-up up in that order, over a hundred libraries:
# the runtimes named last, each lookup of theirs went through fifty libraries
# first, most of the MCP server mode's start. The allocator stays ahead of
# what it replaces; no symbol binds elsewhere than before. libc and libm by
# their files: their -l names are linker scripts, which lld names later.
# Not under the sanitizers, whose runtime must come first.
find_library(KELVO_LIBC_FILE libc.so.6)
find_library(KELVO_LIBM_FILE libm.so.6)
function(kelvo_runtimes_first target)
  if(NOT kelvo_build_type STREQUAL "SANITIZE")
    target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed"
      ${TCMALLOC_LINK_LIBRARIES} -lstdc++ ${KELVO_LIBM_FILE} -lgcc_s ${KELVO_LIBC_FILE}
      -lcrypto -ltesseract -lglib-2.0 -lsqlite3 -lgio-2.0 -licuuc -lical "LINKER:--pop-state")
  endif()
endfunction()

# kelvo_add_benchmark(NAME SOURCES ... [LIBS ...]): built, never run by CTest.
# Benchmarks allocate as the product does.
function(kelvo_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark kelvo-bench-main)
  kelvo_use_product_allocator(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench/support)
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  if(TARGET kelvo-bench-pch)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _kelvo_share_pch [[${name}]] kelvo-bench-pch)")
  endif()
endfunction()
