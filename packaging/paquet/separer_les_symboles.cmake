# Strips programs as Debian does and keeps their debug symbols apart, for the -dbgsym
# package: each program's symbols go to <SYMBOLES>/usr/lib/debug/.build-id/xx/yyyy.debug,
# named by its build id, then the program loses them (and its .comment and .note
# sections; a shared library also its symbols that nothing links to).
# Run with cmake -P:
#   FICHIERS   the programs and libraries, ;-separated
#   SYMBOLES   the folder that receives usr/lib/debug/...
#   OBJCOPY, STRIP, READELF   the binutils of the build
cmake_minimum_required(VERSION 3.25)
foreach(variable FICHIERS SYMBOLES OBJCOPY STRIP READELF)
  if(NOT ${variable})
    message(FATAL_ERROR "separer_les_symboles: ${variable} is not set")
  endif()
endforeach()

foreach(fichier IN LISTS FICHIERS)
  execute_process(COMMAND "${READELF}" --notes "${fichier}" RESULT_VARIABLE resultat
                  OUTPUT_VARIABLE notes ERROR_VARIABLE erreurs)
  if(NOT resultat EQUAL 0 OR NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "separer_les_symboles: no build id in ${fichier}\n${erreurs}")
  endif()
  set(dossier "${SYMBOLES}/usr/lib/debug/.build-id/${CMAKE_MATCH_1}")
  set(symboles "${dossier}/${CMAKE_MATCH_2}.debug")
  file(MAKE_DIRECTORY "${dossier}")
  set(bibliotheque)
  if(fichier MATCHES "\\.so$")
    set(bibliotheque --strip-unneeded)
  endif()
  foreach(commande
      "${OBJCOPY};--only-keep-debug;--compress-debug-sections;${fichier};${symboles}"
      "${STRIP};--remove-section=.comment;--remove-section=.note;${bibliotheque};${fichier}")
    execute_process(COMMAND ${commande} RESULT_VARIABLE resultat ERROR_VARIABLE erreurs)
    if(NOT resultat EQUAL 0)
      message(FATAL_ERROR "separer_les_symboles: ${commande}\n${erreurs}")
    endif()
  endforeach()
  file(CHMOD "${symboles}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
