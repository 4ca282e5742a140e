# Shared build settings and the two helpers every folder uses:
# vendalorn_add_library() for a folder of src/ and vendalorn_add_tests() for its
# mirror in tests/.

add_library(vendalorn_build_flags INTERFACE)
target_compile_options(vendalorn_build_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Wconversion -Wsign-conversion -Wold-style-cast
  $<$<BOOL:${VENDALORN_WERROR}>:-Werror>
  # GCC 12 at -O3 reports overlapping copies inside std::string that cannot
  # happen (a known false positive of that release).
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
if(VENDALORN_SANITIZE)
  # GCC 12 reports uninitialised reads inside <regex> and <functional> that the
  # sanitizer instrumentation itself makes up; the optimised build keeps the warning.
  target_compile_options(vendalorn_build_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
    -Wno-maybe-uninitialized)
  target_link_options(vendalorn_build_flags INTERFACE -fsanitize=address,undefined)
endif()
if(VENDALORN_FUZZ)
  # Coverage for libFuzzer in every library a fuzz target links, with the
  # sanitizers that turn a quiet fault into a crash.
  target_compile_options(vendalorn_build_flags INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(vendalorn_build_flags INTERFACE -fsanitize=address,undefined)
endif()

# vendalorn_add_library(NAME [SOURCES file...] [DEPENDS lib...] [PRIVATE_DEPENDS lib...])
# Without SOURCES the library takes every .cpp file of the current folder.
function(vendalorn_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name}
    PUBLIC ${ARG_DEPENDS}
    PRIVATE vendalorn_build_flags ${ARG_PRIVATE_DEPENDS})
endfunction()

# vendalorn_add_tests(DEPENDS lib... [LABELS label...] [PROPERTIES prop value...])
# Each *_test.cpp of the current folder becomes its own test program, so that one
# folder's tests build and fail independently. TEST_SOURCE_DIR names the folder
# for fixtures kept beside the tests.
function(vendalorn_add_tests)
  cmake_parse_arguments(ARG "" "" "DEPENDS;LABELS;PROPERTIES" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  foreach(source IN LISTS test_sources)
    get_filename_component(stem ${source} NAME_WE)
    set(target ${folder}_${stem})
    add_executable(${target} ${source})
    target_link_libraries(${target} PRIVATE
      ${ARG_DEPENDS} vendalorn_test_support vendalorn_build_flags
      GTest::gtest_main GTest::gmock)
    target_compile_definitions(${target} PRIVATE
      TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
      TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${target}
      TEST_PREFIX "${folder}."
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${folder};${ARG_LABELS}" ${ARG_PROPERTIES})
  endforeach()
endfunction()
