# All warning flags live here, applied per target (PRIVATE), never globally.
function(mirune_avertissements cible)
  target_compile_options(${cible} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wimplicit-fallthrough -Wextra-semi -Wformat=2)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${cible} PRIVATE -Wthread-safety)
  endif()
  if(MIRUNE_WERROR)
    target_compile_options(${cible} PRIVATE -Werror)
  endif()
endfunction()
