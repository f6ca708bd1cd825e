#include "platform/signature/environnement_du_pair.h"

#include <array>

namespace mirune {
namespace {

// Each with the code it makes load. A family holds every variable whose name begins with
// its prefix, those of today and those a later version may add. The application links the
// C library, OpenSSL, ICU, libplist, libsystemd and simdjson: of these, only the loader,
// glibc's iconv and OpenSSL load code that a variable chooses (ICU's variables choose data
// files, not code). A library added to the application that loads modules on a variable's
// word (GIO, GTK, Qt, GStreamer...) adds its variables here.
constexpr std::array variables = {
    VariableDangereuse{"LD_", true,
                       "the dynamic loader: LD_PRELOAD and LD_AUDIT map libraries into the "
                       "program, LD_LIBRARY_PATH and the others change which file a library "
                       "is loaded from or how"},
    VariableDangereuse{"GCONV_PATH", false,
                       "glibc's iconv loads its conversion modules from these folders"},
    VariableDangereuse{"OPENSSL_CONF", false,
                       "OpenSSL's configuration file, which can load provider and engine "
                       "modules on first use"},
    VariableDangereuse{"OPENSSL_CONF_INCLUDE", false,
                       "the folder that OpenSSL's configuration includes files from"},
    VariableDangereuse{"OPENSSL_MODULES", false, "the folder OpenSSL loads provider modules from"},
    VariableDangereuse{"OPENSSL_ENGINES", false, "the folder OpenSSL loads engines from"},
};

}  // namespace

std::optional<VariableDangereuse> variableDangereuse(std::string_view nom) {
  for (const VariableDangereuse& variable : variables) {
    if (variable.famille ? nom.starts_with(variable.nom) : nom == variable.nom) return variable;
  }
  return std::nullopt;
}

std::optional<VariableDangereuse> premiereVariableDangereuse(std::string_view environnement) {
  while (!environnement.empty()) {
    const std::size_t fin = environnement.find('\0');
    const std::string_view entree = environnement.substr(0, fin);
    environnement =
        fin == std::string_view::npos ? std::string_view{} : environnement.substr(fin + 1);
    // An entry without "=" is no variable for getenv(); its whole text is then its name.
    if (auto variable = variableDangereuse(entree.substr(0, entree.find('=')))) return variable;
  }
  return std::nullopt;
}

}  // namespace mirune
