#!/usr/bin/python3
"""Measures, in a headless Nautilus with a module, the time from opening a large folder to
the last emblem given, through pilote.py's session (run by mesure_nautilus_main.cc).

Nautilus starts on the synced folder, which holds the large folder; once the large folder's
own emblem is shown (the module answers), the large folder is opened by a double click. The
module's trace (MIRUNE_TRACE_EMBLEMES, hosts/commun/glib/trace_des_emblemes.h) tells, on
Nautilus's own clock, when each item was asked, invalidated and given its emblem; it is
read from its file only, so that nothing asks Nautilus anything while it loads. Once every
item has its emblem, the items on the screen are checked to show it. One line
"mesure : {json}" gives the times, in milliseconds from the double click.
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pilote  # noqa: E402


def options(analyse):
    analyse.add_argument("--sous-dossier", required=True)
    analyse.add_argument("--nombre", type=int, required=True, help="items in it")
    analyse.add_argument("--trace", required=True)
    analyse.add_argument("--delai", type=float, default=600.0)


def lire_trace(chemin, dossier):
    """{mot: {path: [ns...]}} of the trace's lines about the items directly in `dossier`."""
    evenements = {"demande": {}, "invalide": {}, "embleme": {}}
    prefixe = dossier + "/"
    try:
        with open(chemin, errors="replace") as f:
            for ligne in f:
                champs = ligne.rstrip("\n").split(" ", 2)
                if len(champs) != 3 or not champs[2].startswith(prefixe):
                    continue
                if "/" in champs[2][len(prefixe):] or champs[1] not in evenements:
                    continue
                evenements[champs[1]].setdefault(champs[2], []).append(int(champs[0]))
    except OSError:
        pass
    return evenements


def mesurer(args, gestionnaire, refs, relancee):
    dossier = os.path.join(args.dossier, args.sous_dossier)
    nom = args.sous_dossier
    pilote.attendre("la fenêtre de Nautilus", lambda: gestionnaire.elements(), 60)
    pilote.Emblemes(gestionnaire, refs, args.captures).attendre(
        "l'emblème de " + nom, {nom: "a-jour"}, "avant.png")
    time.sleep(1.0)  # the parent's own asks and answers settle
    debut = time.monotonic_ns()
    gestionnaire.ouvrir_dossier(nom)
    fin = time.monotonic() + args.delai
    while True:
        evenements = lire_trace(args.trace, dossier)
        if len(evenements["embleme"]) >= args.nombre:
            break
        if time.monotonic() > fin:
            raise pilote.Echec("%d emblèmes sur %d en %d s" % (
                len(evenements["embleme"]), args.nombre, args.delai))
        time.sleep(0.2)

    def ms(ns):
        return round((ns - debut) / 1e6, 1)

    premieres = {mot: sorted(min(t) for t in parchemin.values())
                 for mot, parchemin in evenements.items()}
    resultat = {
        "elements": len(evenements["embleme"]),
        "demandes": sum(len(t) for t in evenements["demande"].values()),
        "invalidations": sum(len(t) for t in evenements["invalide"].values()),
        "premiere_demande": ms(premieres["demande"][0]),
        "derniere_premiere_demande": ms(premieres["demande"][-1]),
        "premier_embleme": ms(premieres["embleme"][0]),
        "dernier_embleme": ms(premieres["embleme"][-1]),
    }
    if premieres["invalide"]:
        resultat["premiere_invalidation"] = ms(premieres["invalide"][0])
        resultat["derniere_invalidation"] = ms(premieres["invalide"][-1])
    # Not timed: the items on the screen show the emblem given. The view also places cells
    # out of sight, below the window, where the screen is the empty screen's black.
    montres = {}

    def noir(image, x, y, l):
        return sum(pilote.couleur_moyenne(image, x, y, l, 1)) < 10

    def tous_montres():
        nonlocal montres
        chemin = os.path.join(args.captures, "dossier.png")
        vus, _, cadres = pilote.badges_vus(gestionnaire, refs, chemin, {}, None)
        image = pilote.en_ppm([chemin])
        montres = {n: b for n, b in vus.items() if cadres.get(n) and not any(
            noir(image, x, y, l) or noir(image, x, y + h - 1, l) for x, y, l, h in cadres[n])}
        return montres and all(b == ["a-jour"] for b in montres.values())

    try:
        pilote.attendre("les emblèmes à l'écran", tous_montres)
    except pilote.Echec as e:
        raise pilote.Echec("%s : %s" % (e, json.dumps(montres, ensure_ascii=False)))
    resultat["a_l_ecran"] = len(montres)
    pilote.dire("mesure : " + json.dumps(resultat))


if __name__ == "__main__":
    # The module reads where to trace from Nautilus's environment, made from this one's.
    import argparse
    prealable = argparse.ArgumentParser(add_help=False)
    prealable.add_argument("--trace", required=True)
    os.environ["MIRUNE_TRACE_EMBLEMES"] = prealable.parse_known_args()[0].trace
    sys.exit(pilote.main(mesurer, options))
