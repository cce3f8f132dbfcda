# Compiler warnings for the project's own targets, set in this one place.
# Third-party headers (Qt, nlohmann/json, {fmt}, cpp-httplib, GoogleTest, benchmark) come in
# through imported targets or the compiler's own folders, which are system include folders,
# so the compiler does not warn about them.
option(HALVO_WERROR "Treat warnings in src/ and apps/ as errors" OFF)

set(HALVO_WARNING_FLAGS -Wall -Wextra -Wshadow -Wconversion)

# Gives every target defined in the listed folders and their subfolders the warning flags;
# those under src/ and apps/ also get -Werror when HALVO_WERROR is on. Tests and benchmarks
# only warn.
function(halvo_apply_warnings)
  foreach(_dir IN LISTS ARGN)
    _halvo_apply_warnings_in(${_dir})
  endforeach()
endfunction()

function(_halvo_apply_warnings_in dir)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    if(NOT _type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    target_compile_options(${_t} PRIVATE ${HALVO_WARNING_FLAGS})
    get_target_property(_src_dir ${_t} SOURCE_DIR)
    file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_src_dir})
    if(HALVO_WERROR AND _rel MATCHES "^(src|apps)(/|$)")
      target_compile_options(${_t} PRIVATE -Werror)
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    _halvo_apply_warnings_in(${_sub})
  endforeach()
endfunction()
