# One static library per source folder; every .cpp below the folder is part of it,
# so adding a file needs no CMake edit.
function(halvo_library name dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT _srcs)
    set(_srcs ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${_srcs} "")
  endif()
  add_library(${name} STATIC ${_srcs})
  # The JSON and format headers are in nearly every file; precompiling them halves build time.
  if(HALVO_USE_PCH)
    target_precompile_headers(${name} PRIVATE <nlohmann/json.hpp> <fmt/format.h> <string> <vector> <map>
                              <memory> <mutex> <functional> <filesystem> <optional>)
  endif()
endfunction()

# One test executable per tests/ folder, registered with CTest through gtest discovery.
function(halvo_test_suite name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} halvo_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  if(HALVO_USE_PCH)
    target_precompile_headers(${name} REUSE_FROM halvo_testsupport)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
