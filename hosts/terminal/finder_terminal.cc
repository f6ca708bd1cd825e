/*
 * Carries out the terminal host's commands against one running extension and writes each outcome
 * either as plain lines or as single-line JSON objects. Each command first waits for the extension
 * to report itself ready. It then sends calls through ExtensionLancee::appeler and waits with
 * attendre until a state counter moves or a deadline passes. JSON lines are built by hand: debut
 * opens an object, cle and ecrireTexte append keys, and the caller closes it. The state kept
 * between commands is the observed folder, the context of the last menu (sent again by a choice)
 * and the receipt count of a gesture still awaited before the extension ends.
 */
#include "hosts/terminal/finder_terminal.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/base/ecriture_json.h"
#include "platform/base/erreur_systeme.h"
#include "platform/base/texte.h"

namespace mirune::hote {
namespace {

using Horloge = std::chrono::steady_clock;

// {"<genre>":"<mot>"
std::string debut(std::string_view genre, std::string_view mot) {
  // The object is left open: callers append their keys with cle or ecrireTexte and push the
  // closing brace themselves.
  std::string ligne = "{";
  json::ecrireChaine(ligne, genre);
  ligne.push_back(':');
  json::ecrireChaine(ligne, mot);
  return ligne;
}

// Writes only the separator, the key and the colon, so the caller must write a value next; it
// always starts with a comma, so it cannot write an object's first key.
void cle(std::string& ligne, std::string_view nom) {
  ligne.push_back(',');
  json::ecrireChaine(ligne, nom);
  ligne.push_back(':');
}

// The first path of a call's context that the extension could not read (not UTF-8: the
// channel's lines are), if any.
std::optional<std::string> cheminIntransmissible(const Contexte& contexte) {
  // The selection is checked before the target, so when both hold a non-UTF-8 path the selection's
  // is the one reported.
  if (contexte.selection) {
    for (const std::string& chemin : *contexte.selection) {
      if (!estUtf8Valide(chemin)) return chemin;
    }
  }
  if (contexte.cible && !estUtf8Valide(*contexte.cible)) return contexte.cible;
  return std::nullopt;
}

std::string intransmissible(const std::string& chemin) {
  return "« " + chemin +
         " » : ce nom n'est pas de l'UTF-8, l'extension ne peut pas le recevoir (et "
         "l'application non plus)";
}

void texteOuNull(std::string& ligne, const std::optional<std::string>& valeur) {
  // The value goes through ecrireChaine as it is, without the hexadecimal fallback that
  // ecrireTexte adds for non-UTF-8 bytes.
  if (valeur) {
    json::ecrireChaine(ligne, *valeur);
  } else {
    ligne += "null";
  }
}

// The label padded with spaces to `largeur` characters, as a terminal shows them.
std::string colonne(const std::string& texte, std::size_t largeur) {
  // The width is measured with nombreDeCaracteres, not in bytes. A label as long as largeur or
  // longer is returned whole and never cut; with largeur 12, "abc" gets 9 spaces.
  const std::size_t n = nombreDeCaracteres(texte);
  return n >= largeur ? texte : texte + std::string(largeur - n, ' ');
}

struct FermerDossier {
  void operator()(DIR* dossier) const { ::closedir(dossier); }
};

// The names in a folder, hidden ones ("." first) left out as the Finder does, sorted.
std::optional<std::vector<std::string>> nomsDuDossier(const std::string& dossier) {
  // The unique_ptr closes the stream on every return path. A failed opendir gives nullopt, while a
  // folder holding only hidden entries gives an empty list.
  const std::unique_ptr<DIR, FermerDossier> flux(::opendir(dossier.c_str()));
  if (!flux) return std::nullopt;
  std::vector<std::string> noms;
  while (const dirent* entree = ::readdir(flux.get())) {
    // This also drops the "." and ".." entries that readdir returns.
    if (entree->d_name[0] == '.') continue;
    noms.emplace_back(entree->d_name);
  }
  // std::sort on std::string orders by byte value, so upper-case ASCII names come before
  // lower-case ones.
  std::sort(noms.begin(), noms.end());
  return noms;
}

}  // namespace

void ecrireTexte(std::string& ligne, std::string_view nom, std::string_view valeur) {
  cle(ligne, nom);
  // Valid text takes one key; otherwise the value is written with replacements, and a second key
  // then carries its raw bytes.
  if (estUtf8Valide(valeur)) {
    json::ecrireChaine(ligne, valeur);
    return;
  }
  json::ecrireChaine(ligne, utf8AvecRemplacements(valeur));
  cle(ligne, std::string(nom) + "-octets");
  static constexpr char chiffres[] = "0123456789abcdef";
  ligne.push_back('"');
  // Each byte gives two digits, high nibble first: 0xE9 yields chiffres[14] then chiffres[9],
  // "e9".
  for (const char c : valeur) {
    const auto octet = static_cast<unsigned char>(c);
    ligne.push_back(chiffres[octet >> 4]);
    ligne.push_back(chiffres[octet & 0xF]);
  }
  ligne.push_back('"');
}

void SortieFlux::ligne(std::string_view texte) {
  // The lock spans the write, the line feed and the flush, so a line from the reader thread never
  // interleaves with one from the command thread.
  VerrouTenu tenu(verrou_);
  std::fwrite(texte.data(), 1, texte.size(), flux_);
  std::fputc('\n', flux_);
  std::fflush(flux_);
}

FinderTerminal::FinderTerminal(ExtensionLancee& extension, Sortie& sortie, Sortie& erreurs,
                               ReglagesDuFinder reglages)
    : extension_(extension), sortie_(sortie), erreurs_(erreurs), reglages_(reglages) {
  // In JSON mode the extension's echo goes straight to sortie, one line each; the lambda holds a
  // reference to sortie, so sortie must outlive that echo.
  if (reglages_.json) {
    extension_.echo = [&sortie](const std::string& ligne) { sortie.ligne(ligne); };
  }
}

ExtensionLancee::Observateur FinderTerminal::observateur(Sortie& sortie, bool json) {
  return [&sortie, json](const std::string& ligne,
                         const std::variant<EffetDeLExtension, LigneIllisible>& lu) {
    const auto* illisible = std::get_if<LigneIllisible>(&lu);
    // An unreadable line is wrapped in an event, with both the reason and the raw line passed
    // through ecrireTexte, since that line may not be UTF-8.
    if (json) {
      if (!illisible) {
        sortie.ligne(ligne);  // valid JSON on one line: passed on as it came
        return;
      }
      std::string evenement = debut("evenement", "effet-illisible");
      ecrireTexte(evenement, "raison", illisible->raison);
      ecrireTexte(evenement, "ligne", ligne);
      evenement.push_back('}');
      sortie.ligne(evenement);
      return;
    }
    // For a person, only unreadable lines and errors with ligne 0 are shown; every other effect is
    // silent.
    if (illisible) {
      sortie.ligne("finder-terminal : effet illisible de l'extension (" + illisible->raison + ")");
    } else if (const auto* erreur = std::get_if<EffetErreur>(&std::get<EffetDeLExtension>(lu));
               erreur != nullptr && erreur->ligne == 0) {
      // An error about a call is the outcome of its command, written there.
      sortie.ligne("finder-terminal : l'extension signale : " + erreur->raison);
    }
  };
}

Horloge::time_point FinderTerminal::echeanceDeReponse() const {
  // Each call computes a fresh deadline from now, so every wait gets the full attenteReponse.
  return Horloge::now() + reglages_.attenteReponse;
}

bool FinderTerminal::echec(std::string raison) {
  if (reglages_.json) {
    std::string ligne = debut("resultat", "erreur");
    ecrireTexte(ligne, "raison", raison);
    ligne.push_back('}');
    sortie_.ligne(ligne);
  } else {
    erreurs_.ligne("finder-terminal : " + raison);
  }
  // Always false, so callers can write return echec(...).
  return false;
}

bool FinderTerminal::attendreLeDemarrage() {
  if (extension_.attendre([](const EtatDuFinder& e) { return e.pret; }, echeanceDeReponse())) {
    return true;
  }
  // After a failed wait, fin() tells an extension that stopped apart from one that is merely slow.
  return echec(extension_.fin() ? "l'extension s'est arrêtée"
                                : "l'extension n'a pas démarré dans le délai");
}

bool FinderTerminal::executer(const Commande& commande) {
  // Quitting needs no running extension, so it skips the startup wait.
  if (std::holds_alternative<CommandeQuitter>(commande)) return true;
  if (!attendreLeDemarrage()) return false;
  // The generic lambda resolves to the private overload for the alternative the variant holds.
  return std::visit([this](const auto& cas) { return executer(cas); }, commande);
}

bool FinderTerminal::executer(const CommandeQuitter&) { return true; }

void FinderTerminal::montrer(const std::string& dossier, const std::vector<std::string>& noms,
                             std::vector<std::string>& chemins,
                             std::vector<std::string>& demandes) {
  // The window now shows this folder: observed when it lies in a watched folder, and the
  // badge of every item inside a watched folder is asked for.
  const EtatDuFinder etat = extension_.etat();
  // An observed folder equal to the new one is kept and no call is sent; a different one is left
  // before the new one is considered.
  if (!dossierObserve_.empty() && dossierObserve_ != dossier) {
    extension_.appeler(AppelNePlusObserver{std::exchange(dossierObserve_, "")});
  }
  // A name that is not UTF-8 cannot travel on the channel: such an item is listed
  // without a badge, and such a folder is not observed.
  if (dossierObserve_.empty() && etat.surveille(dossier) && estUtf8Valide(dossier)) {
    // dossierObserve_ is set only when the call is made, so a folder outside every watched folder
    // leaves it empty.
    extension_.appeler(AppelObserver{dossier});
    dossierObserve_ = dossier;
  }
  for (const std::string& nom : noms) {
    // Every name adds one path, so chemins stays index-aligned with noms, which
    // executer(CommandeLs) relies on. The "/" case avoids a double slash: name "x" gives "/x"
    // there and "/home/a/x" under "/home/a".
    chemins.push_back(dossier == "/" ? "/" + nom : dossier + "/" + nom);
    if (etat.surveille(chemins.back()) && estUtf8Valide(chemins.back())) {
      extension_.appeler(AppelPastille{chemins.back()});
      demandes.push_back(chemins.back());
    }
  }
}

void FinderTerminal::reprendre(const std::string& dossier) {
  // An empty or unreadable folder ends the call without writing anything; only a failed start
  // writes, through echec.
  if (dossier.empty() || !attendreLeDemarrage()) return;
  const auto noms = nomsDuDossier(dossier);
  if (!noms) return;
  std::vector<std::string> chemins;
  std::vector<std::string> demandes;
  montrer(dossier, *noms, chemins, demandes);
}

bool FinderTerminal::executer(const CommandeLs& commande) {
  const std::string& demande = commande.dossier;
  // realpath resolves a relative path and symbolic links; its buffer comes from malloc and is
  // released by std::free, and errno is read right after it fails.
  std::unique_ptr<char, decltype(&std::free)> reel(::realpath(demande.c_str(), nullptr),
                                                   &std::free);
  if (!reel)
    return echec("dossier introuvable : « " + demande + " » (" + texteDeLErreur(errno) + ")");
  const std::string dossier(reel.get());
  const auto noms = nomsDuDossier(dossier);
  if (!noms) return echec("« " + dossier + " » n'est pas un dossier lisible");

  // Taken before montrer, so its effects count is the baseline for noticing new effects during the
  // wait.
  EtatDuFinder etat = extension_.etat();
  std::vector<std::string> chemins;
  std::vector<std::string> demandes;
  montrer(dossier, *noms, chemins, demandes);

  // Badges settle when every item asked has one, or when no effect has come for a quiet
  // while; never longer than the bound.
  if (!demandes.empty()) {
    const auto limite = Horloge::now() + reglages_.attentePastilles;
    std::uint64_t vus = etat.effets;
    // Each round waits at most calme, capped by limite, and returns early when every asked path
    // has a badge or the effects count moves. With calme 500 and attentePastilles 3000, effects
    // arriving every 200 ms keep the loop going until 3000 ms, while any 500 ms without an effect
    // ends it.
    for (;;) {
      bool toutes = false;
      std::uint64_t effets = vus;
      extension_.attendre(
          [&](const EtatDuFinder& e) {
            effets = e.effets;
            toutes = std::all_of(demandes.begin(), demandes.end(),
                                 [&e](const std::string& c) { return e.pastilles.contains(c); });
            return toutes || effets != vus;
          },
          std::min(Horloge::now() + reglages_.calme, limite));
      if (toutes || effets == vus || extension_.fin() || Horloge::now() >= limite) break;
      // The new count becomes the baseline for the next quiet window.
      vus = effets;
    }
  }

  // Read again so that badges received during the wait appear in the output.
  etat = extension_.etat();
  if (reglages_.json) {
    std::string ligne = debut("resultat", "ls");
    ecrireTexte(ligne, "dossier", dossier);
    cle(ligne, "elements");
    ligne.push_back('[');
    for (std::size_t i = 0; i < chemins.size(); ++i) {
      ligne += i == 0 ? "{" : ",{";
      // ecrireTexte always opens with a comma; its position is kept so that this comma can be
      // removed where the object starts.
      const std::size_t virgule = ligne.size();
      ecrireTexte(ligne, "nom", (*noms)[i]);
      ligne.erase(virgule, 1);  // the object's first key
      ecrireTexte(ligne, "chemin", chemins[i]);
      cle(ligne, "pastille");
      texteOuNull(ligne, etat.pastilleDe(chemins[i]));
      cle(ligne, "libelle");
      texteOuNull(ligne, etat.libelleDe(chemins[i]));
      ligne.push_back('}');
    }
    ligne += "]}";
    sortie_.ligne(ligne);
    return true;
  }
  // A column of labels (the identifier for a badge without image) when any item has one.
  constexpr std::size_t largeur = 12;
  // The label column appears only when at least one item has a badge; otherwise bare names are
  // printed.
  const bool pastilles = std::any_of(chemins.begin(), chemins.end(), [&etat](const std::string& c) {
    return etat.pastilleDe(c).has_value();
  });
  for (std::size_t i = 0; i < chemins.size(); ++i) {
    if (!pastilles) {
      sortie_.ligne((*noms)[i]);
      continue;
    }
    const std::string libelle =
        etat.libelleDe(chemins[i]).value_or(etat.pastilleDe(chemins[i]).value_or(""));
    sortie_.ligne(colonne(libelle, largeur) + "  " + (*noms)[i]);
  }
  return true;
}

bool FinderTerminal::executer(const CommandeMenu& commande) {
  // Non-UTF-8 paths are refused before anything is sent, since the channel carries only UTF-8
  // lines.
  if (const auto chemin = cheminIntransmissible(commande.contexte)) {
    return echec(intransmissible(*chemin));
  }
  const EtatDuFinder avant = extension_.etat();
  // Stored before the call, so a later choisir sends this same context again, even if the menu
  // call then fails.
  contexteDuMenu_ = commande.contexte;
  if (!extension_.appeler(AppelMenu{commande.genre, commande.contexte}))
    return echec("l'extension ne reçoit plus d'appels");
  // The answer is the menu, or an error when the extension could not take the call.
  const bool repondu = extension_.attendre(
      [&avant](const EtatDuFinder& e) {
        // A rise in either counter ends the wait; which one rose is decided below.
        return e.menus > avant.menus || e.erreurs > avant.erreurs;
      },
      echeanceDeReponse());
  if (!repondu) return echec("aucun menu de l'extension dans le délai");
  // If menus did not rise, the wait ended on the error counter, so the call was refused.
  if (const EtatDuFinder apres = extension_.etat(); apres.menus == avant.menus) {
    return echec("l'extension refuse l'appel : " + apres.derniereErreur);
  }
  const auto articles = extension_.etat().menu;
  if (reglages_.json) {
    std::string ligne = debut("resultat", "menu");
    cle(ligne, "articles");
    // A missing menu gives null while an empty one gives [], which keeps the two cases apart;
    // articles are numbered from 1, the number that choisir takes.
    if (!articles) {
      ligne += "null";
    } else {
      ligne.push_back('[');
      for (std::size_t i = 0; i < articles->size(); ++i) {
        ligne += i == 0 ? "{" : ",{";
        json::ecrireChaine(ligne, "article");
        ligne.push_back(':');
        json::ecrireEntier(ligne, i + 1);
        cle(ligne, "titre");
        json::ecrireChaine(ligne, (*articles)[i].titre);
        cle(ligne, "action");
        json::ecrireChaine(ligne, (*articles)[i].action);
        ligne.push_back('}');
      }
      ligne.push_back(']');
    }
    ligne.push_back('}');
    sortie_.ligne(ligne);
    return true;
  }
  // For a person, no menu and an empty menu look the same.
  if (!articles || articles->empty()) {
    sortie_.ligne("(aucun article)");
    return true;
  }
  for (std::size_t i = 0; i < articles->size(); ++i) {
    sortie_.ligne(std::to_string(i + 1) + ". " + (*articles)[i].titre);
  }
  return true;
}

bool FinderTerminal::executer(const CommandeChoisir& commande) {
  const std::uint64_t article = commande.article;
  const EtatDuFinder avant = extension_.etat();
  // contexteDuMenu_ holds the context of the last menu command, or a default Contexte when no menu
  // was asked for.
  if (!extension_.appeler(AppelChoisir{article, contexteDuMenu_}))
    return echec("l'extension ne reçoit plus d'appels");
  const bool repondu = extension_.attendre(
      [&avant](const EtatDuFinder& e) {
        return e.choix > avant.choix || e.erreurs > avant.erreurs;
      },
      echeanceDeReponse());
  // Read before repondu is checked, so the test on choix below uses the state after the wait.
  const EtatDuFinder apres = extension_.etat();
  if (!repondu) return echec("l'extension n'a pas accusé le choix dans le délai");
  if (apres.choix == avant.choix) return echec(apres.derniereErreur);

  std::optional<std::string> titre;
  // The title comes from the menu known before the choice; an article number beyond that menu
  // leaves titre empty, shown as null or as the number.
  if (avant.menu && article <= avant.menu->size()) titre = (*avant.menu)[article - 1].titre;
  if (reglages_.json) {
    // The host goes on reading commands; the gesture is waited for before the end.
    gesteEnAttente_ = avant.gestesRecus;
    std::string ligne = debut("resultat", "choisi");
    cle(ligne, "article");
    json::ecrireEntier(ligne, article);
    cle(ligne, "titre");
    texteOuNull(ligne, titre);
    ligne.push_back('}');
    sortie_.ligne(ligne);
    return true;
  }
  // From the command line the extension ends right after this command: the gesture,
  // entrusted to its link, would be lost if the link had not yet given it to the
  // application (opened by the extension if need be).
  const std::string nom = "« " + titre.value_or(std::to_string(article)) + " »";
  sortie_.ligne(nom + " choisi");
  // Waits up to attenteRemise for the receipt count to rise above its value from before the
  // choice.
  if (!gesteRecuDepuis(avant.gestesRecus)) {
    return echec(nom + " : l'application n'a pas reçu le geste en " +
                 std::to_string(reglages_.attenteRemise.count()) +
                 " ms ; il se perd avec la fin de l'extension (--remise <ms> pour attendre "
                 "plus longtemps)");
  }
  sortie_.ligne(nom + " reçu par l'application");
  return true;
}

bool FinderTerminal::gesteRecuDepuis(std::uint64_t recus) {
  // True as soon as gestesRecus exceeds recus, false once attenteRemise has passed without that
  // happening.
  return extension_.attendre([recus](const EtatDuFinder& e) { return e.gestesRecus > recus; },
                             Horloge::now() + reglages_.attenteRemise);
}

bool FinderTerminal::attendreLesGestes() {
  // With nothing pending, or an extension that has already ended, there is nothing to wait for and
  // the result is success.
  if (!gesteEnAttente_ || extension_.fin()) return true;
  // Cleared before waiting, so the same gesture is never waited for twice.
  const std::uint64_t recus = *std::exchange(gesteEnAttente_, std::nullopt);
  if (gesteRecuDepuis(recus)) return true;
  if (reglages_.json) {
    std::string ligne = debut("evenement", "geste-non-recu");
    cle(ligne, "attente");
    json::ecrireEntier(ligne, reglages_.attenteRemise.count());
    ligne.push_back('}');
    sortie_.ligne(ligne);
  } else {
    erreurs_.ligne(
        "finder-terminal : l'application n'a pas reçu le dernier geste choisi ; il "
        "se perd avec la fin de l'extension");
  }
  return false;
}

bool FinderTerminal::executer(const CommandeEtat&) {
  const EtatDuFinder etat = extension_.etat();
  if (reglages_.json) {
    std::string ligne = debut("resultat", "etat");
    cle(ligne, "classe");
    json::ecrireChaine(ligne, etat.classe);
    cle(ligne, "pid");
    json::ecrireEntier(ligne, etat.pid);
    cle(ligne, "dossiers");
    ligne.push_back('[');
    bool premier = true;
    for (const std::string& dossier : etat.dossiers) {
      // exchange returns the old flag and sets it to false, so a comma precedes every element
      // except the first.
      if (!std::exchange(premier, false)) ligne.push_back(',');
      json::ecrireChaine(ligne, dossier);
    }
    ligne += "]";
    cle(ligne, "images");
    ligne.push_back('[');
    premier = true;
    for (const auto& [identifiant, image] : etat.images) {
      if (!std::exchange(premier, false)) ligne.push_back(',');
      ligne += "{\"identifiant\":";
      json::ecrireChaine(ligne, identifiant);
      cle(ligne, "libelle");
      json::ecrireChaine(ligne, image.libelle);
      cle(ligne, "representations");
      // Only the number of representations is written, not their content.
      json::ecrireEntier(ligne, image.representations.size());
      ligne.push_back('}');
    }
    ligne += "]";
    cle(ligne, "pastilles");
    ligne.push_back('[');
    premier = true;
    for (const auto& [chemin, identifiant] : etat.pastilles) {
      if (!std::exchange(premier, false)) ligne.push_back(',');
      ligne += "{\"chemin\":";
      json::ecrireChaine(ligne, chemin);
      cle(ligne, "identifiant");
      json::ecrireChaine(ligne, identifiant);
      ligne.push_back('}');
    }
    ligne += "]}";
    sortie_.ligne(ligne);
    return true;
  }
  sortie_.ligne("classe principale : " + etat.classe + " (processus " + std::to_string(etat.pid) +
                ")");
  sortie_.ligne("dossiers surveillés :");
  for (const std::string& dossier : etat.dossiers) sortie_.ligne("  " + dossier);
  sortie_.ligne("pastilles connues :");
  for (const auto& [identifiant, image] : etat.images) {
    sortie_.ligne("  " + colonne(identifiant, 12) + "  " + image.libelle + " (" +
                  std::to_string(image.representations.size()) + " représentation(s))");
  }
  sortie_.ligne("éléments badgés :");
  for (const auto& [chemin, identifiant] : etat.pastilles) {
    sortie_.ligne("  " + colonne(identifiant, 12) + "  " + chemin);
  }
  return true;
}

void FinderTerminal::signalerLaFin(const FinDeLExtension& fin) {
  if (reglages_.json) {
    std::string ligne = debut("evenement", "fin");
    // The number is written under "signal" or "code" depending on how the extension ended;
    // "attendue" says whether the host asked for that end.
    cle(ligne, fin.signal ? "signal" : "code");
    json::ecrireEntier(ligne, fin.valeur);
    cle(ligne, "attendue");
    ligne += fin.demandee ? "true" : "false";
    ligne.push_back('}');
    sortie_.ligne(ligne);
    return;
  }
  // For a person, an ordinary end writes nothing.
  if (!fin.normale()) {
    erreurs_.ligne("finder-terminal : l'extension s'est arrêtée (" + fin.description() + ")");
  }
}

}  // namespace mirune::hote
