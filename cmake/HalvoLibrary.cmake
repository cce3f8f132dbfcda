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
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 300)
endfunction()

# Shared test helpers and the loopback fake servers (tests/support, tests/fakes), used by the
# test suites and the benchmarks. Defined once, by whichever asks first.
function(halvo_test_support_library)
  if(TARGET halvo_testsupport)
    return()
  endif()
  find_package(GTest REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  set(_tests ${CMAKE_SOURCE_DIR}/tests)
  file(GLOB_RECURSE _support CONFIGURE_DEPENDS ${_tests}/support/*.cpp ${_tests}/fakes/*.cpp)
  add_library(halvo_testsupport STATIC ${_support})
  target_include_directories(halvo_testsupport PUBLIC ${_tests})
  target_link_libraries(halvo_testsupport PUBLIC halvo_brokers halvo_bot GTest::gtest PkgConfig::HTTPLIB)
  target_compile_definitions(halvo_testsupport PUBLIC HALVO_FIXTURES_DIR="${_tests}/fixtures")
  if(HALVO_USE_PCH)
    target_precompile_headers(halvo_testsupport PRIVATE <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
                              <fmt/format.h> <string> <vector> <map> <memory> <mutex> <functional> <filesystem>)
  endif()
endfunction()
