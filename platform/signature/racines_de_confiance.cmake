# The roots trusted for code signatures, compiled into mirune_platform_signature: a PEM file named
# at configure time. Empty by default: such a build trusts no signer, so the release
# requirement refuses every peer. Nothing at run time changes this set.
set(MIRUNE_RACINES_DE_CONFIANCE "" CACHE FILEPATH
    "PEM file of the roots trusted for code signatures (empty: none)")

set(mirune_texte_des_racines "")
if(MIRUNE_RACINES_DE_CONFIANCE)
  if(NOT EXISTS "${MIRUNE_RACINES_DE_CONFIANCE}")
    message(FATAL_ERROR "MIRUNE_RACINES_DE_CONFIANCE: no file ${MIRUNE_RACINES_DE_CONFIANCE}")
  endif()
  file(READ "${MIRUNE_RACINES_DE_CONFIANCE}" mirune_texte_des_racines)
  if(NOT mirune_texte_des_racines MATCHES "-----BEGIN CERTIFICATE-----")
    message(FATAL_ERROR "MIRUNE_RACINES_DE_CONFIANCE: no certificate in ${MIRUNE_RACINES_DE_CONFIANCE}")
  endif()
  if(mirune_texte_des_racines MATCHES "\\)PEM\"")
    message(FATAL_ERROR "MIRUNE_RACINES_DE_CONFIANCE: unexpected text in ${MIRUNE_RACINES_DE_CONFIANCE}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${MIRUNE_RACINES_DE_CONFIANCE}")
endif()

# Rewritten only when the text changes, so an unchanged setting rebuilds nothing.
file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/genere/racines_de_confiance.inc"
     CONTENT "R\"PEM(@mirune_texte_des_racines@)PEM\"\n" @ONLY)
target_include_directories(mirune_platform_signature PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/genere")
