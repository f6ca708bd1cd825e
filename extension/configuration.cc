/*
 * Turns the extension's bundle identifier into a Configuration and, from it, writes the
 * code-signing requirement text for the listening process.
 */
#include "extension/configuration.h"

namespace mirune {
namespace {

constexpr std::string_view suffixe = ".finder";
constexpr std::string_view baseProduction = "cloud.mirune.bureau";
constexpr std::string_view baseMiseAuPoint = "cloud.mirune.bureau.mise-au-point";
constexpr std::string_view marqueMiseAuPoint = ".mise-au-point";

}  // namespace

std::optional<Configuration> Configuration::depuisIdentifiant(
    std::string_view identifiantExtension) {
  if (!identifiantExtension.ends_with(suffixe)) return std::nullopt;
  // For example "cloud.mirune.bureau.finder" gives the base "cloud.mirune.bureau".
  const std::string_view base =
      identifiantExtension.substr(0, identifiantExtension.size() - suffixe.size());
  if (base != baseProduction && base != baseMiseAuPoint) return std::nullopt;
  Configuration configuration;
  configuration.application = std::string(base);
  // The group is the team, a dot, then the base, e.g. "M1RUNE4F7Q.cloud.mirune.bureau".
  configuration.groupe = std::string(equipe) + "." + std::string(base);
  // Of the two accepted bases, only baseMiseAuPoint ends with this mark.
  configuration.miseAuPoint = base.ends_with(marqueMiseAuPoint);
  return configuration;
}

std::string Configuration::exigenceApplication() const {
  std::string texte = "identifier \"" + application + "\"";
  // The debug variant is checked by identifier alone; otherwise the anchor, certificate fields and
  // team unit are required too.
  if (miseAuPoint) return texte;
  texte += " and anchor apple generic";
  texte += " and certificate 1[field.1.2.840.113635.100.6.2.6]";
  texte += " and certificate leaf[field.1.2.840.113635.100.6.1.13]";
  texte += " and certificate leaf[subject.OU] = \"" + std::string(equipe) + "\"";
  return texte;
}

}  // namespace mirune
