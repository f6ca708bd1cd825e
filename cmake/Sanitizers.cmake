# Sanitizers are separate builds (presets asan and tsan), applied to everything,
# GoogleTest included, so that instrumented and plain code never mix.
if(MIRUNE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(MIRUNE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT MIRUNE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "MIRUNE_SANITIZE must be empty, 'address' or 'thread'")
endif()

if(MIRUNE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "MIRUNE_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
