#include "platform/base/erreur_systeme.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

namespace mirune {
namespace {

TEST(TexteDeLErreur, LesErreursCourantesEnFrancais) {
  const struct {
    int numero;
    const char* texte;
  } cas[] = {
      {ENOENT, "fichier ou dossier introuvable"},
      {EACCES, "permission refusée"},
      {ENOTDIR, "ce n'est pas un dossier"},
      {EEXIST, "le fichier existe déjà"},
      {ECONNREFUSED, "connexion refusée"},
      {ENAMETOOLONG, "nom de fichier trop long"},
      {ELOOP, "trop de niveaux de liens symboliques"},
  };
  for (const auto& c : cas) EXPECT_EQ(texteDeLErreur(c.numero), c.texte) << c.numero;
}

TEST(TexteDeLErreur, UnNumeroSansTexteDonneSonNombre) {
  EXPECT_EQ(texteDeLErreur(-1), "erreur -1");
  EXPECT_EQ(texteDeLErreur(100000), "erreur 100000");
}

TEST(TexteDeLErreur, DeuxNumerosDistinctsOntDeuxTextesDistincts) {
  // EAGAIN and EWOULDBLOCK, EDEADLK and EDEADLOCK, ENOTSUP and EOPNOTSUPP are one
  // number each on Linux; every other number has its own text.
  std::set<std::string> textes;
  for (int numero = 0; numero < 200; ++numero) {
    const std::string texte = texteDeLErreur(numero);
    if (texte.starts_with("erreur ")) continue;
    EXPECT_TRUE(textes.insert(texte).second) << numero << " : " << texte;
  }
}

}  // namespace
}  // namespace mirune
