# Fails when a source folder includes a folder it may not. Folders are named as in include
# lines (relative to src/, or apps/<name> for a program). A folder may always include its own
# headers; an include without a folder means its own folder. A folder missing from the table
# fails too, so a new folder gets its place in the order before it gets code.
#
#   cmake -DROOT=<tree with src/ and apps/> -P check_layers.cmake

# Lowest first. Each entry: folder, then the folders it may include.
set(_layers
  "common"
  "platform      common"
  "bot/core      common platform"
  "bot/exchange  common platform bot/core"
  "bot/paper     common platform bot/core bot/exchange"
  "bot/notify    common platform bot/core bot/exchange bot/paper"
  "bot/trading   common platform bot/core bot/exchange bot/paper bot/notify"
  "bot           common platform bot/core bot/exchange bot/paper bot/notify bot/trading"
  "brokers       common platform bot/core bot/exchange bot/paper"
  "i18n          common platform"
  "appcore       common platform bot/core bot/exchange bot/paper bot/notify bot/trading bot brokers i18n"
  "worker        common platform bot/core bot/exchange bot/paper bot/notify bot/trading bot brokers appcore"
  "apps/console  common platform bot/core bot/exchange bot/paper bot/notify bot/trading bot brokers"
  "onboarding    common platform bot/core bot/exchange bot/paper bot/notify bot/trading bot brokers i18n appcore"
  "app           common platform bot/core bot/exchange bot/paper bot/notify bot/trading bot brokers i18n appcore worker onboarding app/tabs"
  # The tabs and the window share one library and its dialogs and shared widgets.
  "app/tabs      common platform bot/core bot/exchange bot/paper bot/notify bot/trading bot brokers i18n appcore worker onboarding app"
  "apps/gui      common platform bot/core bot/exchange bot/paper bot/notify bot/trading bot brokers i18n appcore worker onboarding app app/tabs"
)

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "ROOT not set")
endif()

set(_known)
foreach(_entry IN LISTS _layers)
  string(REGEX REPLACE " +" ";" _words "${_entry}")
  list(POP_FRONT _words _folder)
  list(APPEND _known ${_folder})
  set(_allowed_${_folder} ${_folder} ${_words})
endforeach()

set(_bad 0)
file(GLOB_RECURSE _files RELATIVE ${ROOT} ${ROOT}/src/*.h ${ROOT}/src/*.cpp ${ROOT}/apps/*.h ${ROOT}/apps/*.cpp)
list(SORT _files)
foreach(_file IN LISTS _files)
  get_filename_component(_dir ${_file} DIRECTORY)
  string(REGEX REPLACE "^src/" "" _folder "${_dir}")
  if(NOT _folder IN_LIST _known)
    message(STATUS "layer violation: ${_file}: folder ${_folder} has no place in the layer table")
    math(EXPR _bad "${_bad} + 1")
    continue()
  endif()
  file(STRINGS ${ROOT}/${_file} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(_line IN LISTS _includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" _inc "${_line}")
    get_filename_component(_target ${_inc} DIRECTORY)
    if(_target STREQUAL "")
      continue()  # a header beside the file
    endif()
    if(NOT _target IN_LIST _allowed_${_folder})
      message(STATUS "layer violation: ${_file} includes \"${_inc}\": ${_folder} may not include ${_target}")
      math(EXPR _bad "${_bad} + 1")
    endif()
  endforeach()
endforeach()

list(LENGTH _files _count)
if(_count EQUAL 0)
  message(FATAL_ERROR "no source files under ${ROOT}/src or ${ROOT}/apps")
endif()
if(_bad GREATER 0)
  message(FATAL_ERROR "${_bad} violation(s) of the layer order")
endif()
message(STATUS "${_count} files follow the layer order")
