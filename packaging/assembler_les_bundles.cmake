# Lays out Mirune.app with its Finder extension inside, signs both, and puts the result in
# place whole. Run by the build (cmake -P) with:
#   DESTINATION   the folder that receives Mirune.app
#   APPLICATION   the built Mirune program
#   EXTENSION     the built MiruneFinder program
#   PASTILLES     the folder of the twenty badge images
#   PLISTS        the folder of the generated Info-application.plist, Info-extension.plist
#                 and Entitlements.plist
#   CODESIGN      the built mirune-codesign
#   CERTIFICAT, CLE, CHAINE   empty for an ad-hoc signature; otherwise the signing
#                 certificate, its private key and (optional) the intermediates to carry
#   SYMBOLES      optional: the programs are stripped before they are signed, their debug
#                 symbols kept in this folder (paquet/separer_les_symboles.cmake, which
#                 takes OBJCOPY, STRIP and READELF)
#
# The bundles are made in a temporary folder beside the destination and renamed into place
# once signed, so that an interrupted build never leaves a half-made Mirune.app (the
# signatures name their files relative to their bundle, so a move keeps them valid).
cmake_minimum_required(VERSION 3.25)

foreach(variable DESTINATION APPLICATION EXTENSION PASTILLES PLISTS CODESIGN)
  if(NOT ${variable})
    message(FATAL_ERROR "assembler_les_bundles: ${variable} is not set")
  endif()
endforeach()

set(provisoire "${DESTINATION}/.Mirune.app.en-cours")
set(application "${provisoire}/Contents")
set(extension "${application}/PlugIns/MiruneFinder.appex/Contents")

file(REMOVE_RECURSE "${provisoire}")
file(MAKE_DIRECTORY "${application}/MacOS" "${extension}/MacOS" "${extension}/Resources")

# file(COPY) keeps the programs' permissions (executable).
file(COPY "${APPLICATION}" DESTINATION "${application}/MacOS")
file(COPY_FILE "${PLISTS}/Info-application.plist" "${application}/Info.plist")
file(COPY_FILE "${PLISTS}/Entitlements.plist" "${application}/Entitlements.plist")
file(COPY "${EXTENSION}" DESTINATION "${extension}/MacOS")
file(COPY_FILE "${PLISTS}/Info-extension.plist" "${extension}/Info.plist")
file(COPY_FILE "${PLISTS}/Entitlements.plist" "${extension}/Entitlements.plist")

if(SYMBOLES)
  execute_process(
    COMMAND "${CMAKE_COMMAND}"
      "-DFICHIERS=${application}/MacOS/Mirune;${extension}/MacOS/MiruneFinder"
      "-DSYMBOLES=${SYMBOLES}" "-DOBJCOPY=${OBJCOPY}" "-DSTRIP=${STRIP}" "-DREADELF=${READELF}"
      -P "${CMAKE_CURRENT_LIST_DIR}/paquet/separer_les_symboles.cmake"
    RESULT_VARIABLE resultat)
  if(NOT resultat EQUAL 0)
    file(REMOVE_RECURSE "${provisoire}")
    message(FATAL_ERROR "assembler_les_bundles: cannot strip the programs")
  endif()
endif()

file(GLOB images "${PASTILLES}/pastille-*.png")
list(LENGTH images nombre)
if(NOT nombre EQUAL 20)
  message(FATAL_ERROR "assembler_les_bundles: ${nombre} badge images in ${PASTILLES}, 20 expected")
endif()
file(COPY ${images} DESTINATION "${extension}/Resources")

set(signature)
if(CERTIFICAT)
  list(APPEND signature --cert "${CERTIFICAT}" --key "${CLE}")
  if(CHAINE)
    list(APPEND signature --chain "${CHAINE}")
  endif()
endif()

# The extension first: the application's signature seals every file of its bundle, the
# extension's signature included.
foreach(bundle "${application}/PlugIns/MiruneFinder.appex" "${provisoire}")
  execute_process(COMMAND "${CODESIGN}" sign ${signature} "${bundle}"
                  RESULT_VARIABLE resultat OUTPUT_VARIABLE sortie ERROR_VARIABLE erreurs)
  if(NOT resultat EQUAL 0)
    file(REMOVE_RECURSE "${provisoire}")
    message(FATAL_ERROR "assembler_les_bundles: cannot sign ${bundle}:\n${erreurs}")
  endif()
endforeach()

file(REMOVE_RECURSE "${DESTINATION}/Mirune.app")
file(RENAME "${provisoire}" "${DESTINATION}/Mirune.app")
