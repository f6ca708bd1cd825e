#!/usr/bin/python3
"""Drives a headless Nautilus with the Mirune module, inside session.sh's private session.

Starts Xvfb and Nautilus on a synced folder, then checks what a person would see: every
item's emblem (in the accessibility tree, and by its colours in a screenshot), an emblem
that changes with the file, the right-click menu's two items and the gesture reaching the
application, and the emblems going away when the application quits. Each step is told on
standard output; screenshots are kept. Exit status: 0 when all was seen, 1 otherwise, 77
when Nautilus cannot run here at all.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time

IMPOSSIBLE = 77
CONVERT = "/usr/bin/convert"
IMPORT = "/usr/bin/import"


def dire(texte):
    print(texte, flush=True)


class Echec(Exception):
    pass


def attendre(quoi, condition, delai=30.0):
    """Polls the interface (it has no event for what is drawn) until the condition gives
    something true, or fails after the delay."""
    fin = time.monotonic() + delai
    while True:
        valeur = condition()
        if valeur:
            return valeur
        if time.monotonic() > fin:
            raise Echec("pas vu dans les %d s : %s" % (delai, quoi))
        time.sleep(0.1)


# --- Images --------------------------------------------------------------------------

def lire_ppm(octets):
    """(width, height, rgb bytes) of a binary PPM (P6, maxval 255)."""
    champs = []
    i = 0
    while len(champs) < 4:
        while octets[i:i + 1].isspace():
            i += 1
        if octets[i:i + 1] == b"#":
            while octets[i:i + 1] != b"\n":
                i += 1
            continue
        debut = i
        while not octets[i:i + 1].isspace():
            i += 1
        champs.append(octets[debut:i])
    if champs[0] != b"P6" or champs[3] != b"255":
        raise Echec("image PPM inattendue")
    return int(champs[1]), int(champs[2]), octets[i + 1:]


def en_ppm(arguments):
    return lire_ppm(subprocess.run([CONVERT] + arguments + ["ppm:-"], check=True,
                                   stdout=subprocess.PIPE).stdout)


def couleur_moyenne(image, x, y, largeur, hauteur):
    l, h, pixels = image
    somme = [0, 0, 0]
    n = 0
    for j in range(max(0, y), min(h, y + hauteur)):
        for i in range(max(0, x), min(l, x + largeur)):
            p = (j * l + i) * 3
            for k in range(3):
                somme[k] += pixels[p + k]
            n += 1
    return tuple(s / max(n, 1) for s in somme)


def references(emblemes, pastilles):
    """The mean colour of each badge's emblem as drawn at 16 px on a white view."""
    refs = {}
    for pastille in pastilles:
        png = os.path.join(emblemes, "hicolor", "32x32", "emblems",
                           "emblem-mirune-%s.png" % pastille)
        refs[pastille] = couleur_moyenne(
            en_ppm([png, "-background", "white", "-flatten", "-resize", "16x16!"]), 0, 0, 16, 16)
    return refs


def plus_proche(couleur, refs):
    """The badge whose colour, as a departure from the white of the view, points the same
    way (the emblem is drawn smaller than its square, so only the hue compares); None for
    a square with almost nothing drawn."""
    def ecart(c):
        v = [255.0 - x for x in c]
        norme = sum(x * x for x in v) ** 0.5
        return [x / norme for x in v] if norme > 0 else v, norme

    direction, norme = ecart(couleur)
    if norme < 10:
        return None
    return max(refs, key=lambda p: sum(a * b for a, b in zip(direction, ecart(refs[p])[0])))


# --- Nautilus through the accessibility tree -------------------------------------------

class Nautilus:
    def __init__(self, affichage, dossier, journal):
        import pyatspi  # only once the session's accessibility bus is there
        self.pyatspi = pyatspi
        self.affichage = affichage
        self.dossier = dossier
        self.journal_chemin = journal
        self.journal = open(journal, "w")
        self.origine_vue = (0, 0)
        env = dict(os.environ, DISPLAY=affichage)
        if "MIRUNE_DOSSIER_NAUTILUS" in env:
            # As a normal user: Nautilus alone reads its modules folder as the session's.
            env["LD_PRELOAD"] = env["MIRUNE_PRELOAD_NAUTILUS"]
        self.processus = subprocess.Popen(["nautilus", "--new-window", dossier], env=env,
                                          stdout=self.journal, stderr=subprocess.STDOUT)

    def sortie(self):
        with open(self.journal_chemin, errors="replace") as f:
            return f.read()

    def fenetre(self):
        bureau = self.pyatspi.Registry.getDesktop(0)
        for i in range(bureau.childCount):
            app = bureau.getChildAtIndex(i)
            try:
                if app is not None and app.name == "org.gnome.Nautilus":
                    for j in range(app.childCount):
                        cadre = app.getChildAtIndex(j)
                        if cadre.getRoleName() == "frame":
                            return cadre
            except Exception:
                continue
        return None

    def parcourir(self, noeud, visiter):
        try:
            if visiter(noeud) is False:
                return
            for i in range(noeud.childCount):
                self.parcourir(noeud.getChildAtIndex(i), visiter)
        except Exception:
            pass

    def origine(self):
        """Where the window lies on the screen: GTK 4 on X11 gives positions within the
        window only."""
        sortie = subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--class", "org.gnome.Nautilus",
             "getwindowgeometry", "--shell"], env=dict(os.environ, DISPLAY=self.affichage),
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        valeurs = dict(l.split("=", 1) for l in sortie.splitlines() if "=" in l)
        return int(valeurs.get("X", 0)), int(valeurs.get("Y", 0))

    def cadre(self, noeud):
        c = noeud.queryComponent().getExtents(0)  # pyatspi.DESKTOP_COORDS
        x, y = self.origine_vue
        return (c.x + x, c.y + y, c.width, c.height)

    def elements(self):
        """{name: {"cadre": (x, y, w, h), "emblemes": [(x, y, w, h)...]}} of the cells shown."""
        fenetre = self.fenetre()
        if fenetre is None:
            return {}
        self.origine_vue = self.origine()
        trouves = {}

        def cellule(noeud):
            if noeud.getRoleName() != "table cell" or noeud.name in ("", "NautilusGridCell"):
                return True
            images = []

            def image(n):
                if n.getRoleName() == "image" and n.name != "GtkPicture":
                    images.append(self.cadre(n))
                return True

            self.parcourir(noeud, image)
            trouves[noeud.name] = {"cadre": self.cadre(noeud), "emblemes": images}
            return False

        self.parcourir(fenetre, cellule)
        return trouves

    def articles_de_menu(self):
        """{title: accessible} of the menu items shown."""
        fenetre = self.fenetre()
        self.origine_vue = self.origine()
        articles = {}

        def visiter(noeud):
            role = noeud.getRoleName()
            if role in ("menu item", "check menu item", "radio menu item", "push button") \
                    and noeud.name:
                articles[noeud.name] = noeud
            return True

        if fenetre is not None:
            app = fenetre.parent
            self.parcourir(app, visiter)
        return articles

    def cliquer(self, x, y, bouton):
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", str(bouton)],
                       env=dict(os.environ, DISPLAY=self.affichage), check=True)

    @staticmethod
    def activer(noeud):
        try:
            action = noeud.queryAction()
            for i in range(action.nActions):
                if action.getName(i) in ("click", "activate", "press"):
                    return action.doAction(i)
            return action.nActions > 0 and action.doAction(0)
        except NotImplementedError:
            return False

    def ouvrir_dossier(self, nom):
        """Opens the folder shown in the view under that name, by a double click."""
        x, y, l, h = attendre("la cellule de " + nom, lambda: self.elements().get(nom))["cadre"]
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + l // 2), str(y + h // 3),
                        "click", "--repeat", "2", "--delay", "80", "1"],
                       env=dict(os.environ, DISPLAY=self.affichage), check=True)

    def remonter(self):
        """Goes to the parent folder (Alt+Up), the window having the focus."""
        subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+Up"],
                       env=dict(os.environ, DISPLAY=self.affichage), check=True)

    def capture(self, chemin):
        subprocess.run([IMPORT, "-display", self.affichage, "-window", "root", chemin], check=True)
        return en_ppm([chemin])

    def quitter(self):
        env = dict(os.environ, DISPLAY=self.affichage)
        subprocess.run(["nautilus", "-q"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)
        try:
            self.processus.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.processus.kill()
            self.processus.wait()
        self.journal.close()


def demarrer_xvfb():
    lecture, ecriture = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(ecriture), "-screen", "0", "1280x800x24",
                             "-nolisten", "tcp"], pass_fds=(ecriture,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(ecriture)
    numero = b""
    with os.fdopen(lecture, "rb") as f:
        numero = f.readline().strip()
    if not numero:
        xvfb.wait()
        return None, None
    return xvfb, ":" + numero.decode()


# --- The scenario ----------------------------------------------------------------------

def badges_vus(nautilus, refs, capture, cadres_avant, image_avant):
    """The badges of each cell, by the colour drawn where the tree puts its emblems; and, as
    the tree can be ahead of the pixels, the places where a cell's emblems were drawn in
    `image_avant` and that look the same still (an emblem gone from the tree stays on the
    screen until Nautilus repaints)."""
    elements = nautilus.elements()
    image = nautilus.capture(capture)
    vus = {}
    restes = {}

    def inchange(cadre):
        return sum(abs(a - b) for a, b in zip(couleur_moyenne(image, *cadre),
                                              couleur_moyenne(image_avant, *cadre))) < 3

    for nom, element in elements.items():
        vus[nom] = [plus_proche(couleur_moyenne(image, *e), refs) for e in element["emblemes"]]
        if not element["emblemes"] and image_avant is not None:
            restes[nom] = [c for c in cadres_avant.get(nom, []) if inchange(c)]
    return vus, restes, {nom: e["emblemes"] for nom, e in elements.items()}


def image_stable(nautilus, chemin, avant=None, delai=10.0):
    """Shoots until the screen holds still over two shots (and differs from `avant` when
    given): the tree tells what is there before it is drawn. Fails after the delay."""
    fin = time.monotonic() + delai
    precedente = None
    while True:
        image = nautilus.capture(chemin)
        if image == precedente and image != avant:
            return image
        if time.monotonic() > fin:
            raise Echec("l'écran ne se fixe pas en %d s" % delai)
        precedente = image
        time.sleep(0.2)


def scenario(args, nautilus, refs):
    attendus = json.loads(args.attendus)
    captures = args.captures

    cadres = {}  # where each cell's emblems were drawn at the last step

    def attendre_les_emblemes(quoi, voulus, nom_de_capture, image_avant=None):
        nonlocal cadres
        dernier = {}
        restes = {}
        vus_cadres = {}

        def conformes():
            nonlocal dernier, restes, vus_cadres
            dernier, restes, vus_cadres = badges_vus(
                nautilus, refs, os.path.join(captures, nom_de_capture), cadres, image_avant)
            return all(dernier.get(nom) == ([b] if b else []) and not restes.get(nom)
                       for nom, b in voulus.items())

        try:
            attendre(quoi, conformes)
        except Echec as e:
            raise Echec("%s ; vu : %s ; encore à l'écran : %s" % (
                e, json.dumps(dernier, ensure_ascii=False), json.dumps(restes, ensure_ascii=False)))
        cadres = {nom: c if c else cadres.get(nom, []) for nom, c in vus_cadres.items()}
        dire("capture : " + os.path.join(captures, nom_de_capture))

    dire("étape : Nautilus montre le dossier synchronisé, une pastille par élément")
    attendre("la fenêtre de Nautilus", lambda: nautilus.elements(), 60)
    attendre_les_emblemes("l'emblème de chaque élément", attendus, "pastilles.png")
    for nom, pastille in sorted(attendus.items()):
        dire("ok : %s : emblem-mirune-%s" % (nom, pastille))

    dire("étape : %s change sur le disque ; son emblème suit" % args.change)
    with open(os.path.join(args.dossier, args.change), "a") as f:
        f.write("une ligne de plus\n")
    voulus = dict(attendus)
    voulus[args.change] = "en-cours"
    attendre_les_emblemes("l'emblème « en-cours » de " + args.change, voulus, "changement.png")
    dire("ok : %s : emblem-mirune-en-cours" % args.change)

    dire("étape : le clic droit sur %s propose les deux articles de Mirune" % args.geste)
    x, y, l, h = nautilus.elements()[args.geste]["cadre"]
    nautilus.cliquer(x + l // 2, y + h // 3, 1)
    avant_le_menu = nautilus.capture(os.path.join(captures, "menu.png"))
    nautilus.cliquer(x + l // 2, y + h // 3, 3)
    titres = ["Copier le lien de partage", "Envoyer avec Mirune…"]
    articles = attendre("le menu de Mirune",
                        lambda: (lambda a: a if all(t in a for t in titres) else None)(
                            nautilus.articles_de_menu()))
    image_stable(nautilus, os.path.join(captures, "menu.png"), avant_le_menu)
    dire("capture : " + os.path.join(captures, "menu.png"))
    for titre in titres:
        dire("ok : article « %s »" % titre)

    dire("étape : « Copier le lien de partage » arrive à l'application")
    # The menu is a surface of its own, whose place on the screen the tree does not give:
    # the item is activated through its accessible action, as a screen reader would.
    if not nautilus.activer(articles[titres[0]]):
        raise Echec("l'article « %s » n'a pas d'action accessible" % titres[0])
    cible = os.path.join(args.dossier, args.geste)

    def geste_recu():
        try:
            with open(args.journal_application, errors="replace") as f:
                # Each line of the application's log begins with its time, then a space.
                return any(l.partition(" ")[2].startswith("lien de partage : ")
                           and l.rstrip().endswith("(" + cible + ")") for l in f)
        except OSError:
            return False

    attendre("le lien de partage dans le journal de l'application", geste_recu)
    dire("ok : l'application a reçu le geste pour " + cible)

    sous = args.sous_dossier
    attendus_sous = json.loads(args.attendus_sous)
    dire("étape : %s s'ouvre, puis Nautilus revient au dossier synchronisé" % sous)
    nautilus.ouvrir_dossier(sous)
    attendre_les_emblemes("les emblèmes de " + sous, attendus_sous, "sous-dossier.png")
    nautilus.remonter()
    attendre_les_emblemes("les emblèmes du dossier synchronisé", voulus, "retour.png")
    dire("ok : %s vu puis quitté" % sous)

    dire("étape : l'application quitte ; les emblèmes s'en vont")
    avant = image_stable(nautilus, os.path.join(captures, "sans-application.png"))
    os.kill(args.application_pid, signal.SIGTERM)
    attendre_les_emblemes("aucun emblème", {nom: None for nom in attendus}, "sans-application.png",
                          avant)
    dire("ok : plus aucun emblème")

    # Nautilus forgot the folder's items when it left it; shown again while the application
    # is away, none may carry the badge it had before.
    dire("étape : %s s'ouvre à nouveau sans l'application ; aucun emblème" % sous)
    nautilus.ouvrir_dossier(sous)
    attendre("les éléments de " + sous,
             lambda: all(nom in nautilus.elements() for nom in attendus_sous))
    fin = time.monotonic() + 3.0
    while time.monotonic() < fin:
        vus = badges_vus(nautilus, refs, os.path.join(captures, "sous-dossier-sans-application.png"))
        montres = {nom: b for nom, b in vus.items() if b}
        if montres:
            raise Echec("emblèmes sans application dans %s : %s"
                        % (sous, json.dumps(montres, ensure_ascii=False)))
        time.sleep(0.2)
    dire("ok : %s sans emblème" % sous)


def main():
    analyse = argparse.ArgumentParser()
    analyse.add_argument("--dossier", required=True)
    analyse.add_argument("--attendus", required=True, help='{"nom": "pastille", ...}')
    analyse.add_argument("--change", required=True)
    analyse.add_argument("--geste", required=True)
    analyse.add_argument("--sous-dossier", required=True)
    analyse.add_argument("--attendus-sous", required=True, help='{"nom": "pastille", ...}')
    analyse.add_argument("--application-pid", type=int, required=True)
    analyse.add_argument("--journal-application", required=True)
    analyse.add_argument("--emblemes", required=True)
    analyse.add_argument("--captures", required=True)
    args = analyse.parse_args()

    for programme in ("nautilus", "Xvfb", "xdotool", CONVERT, IMPORT):
        if shutil.which(programme) is None:
            dire("impossible : %s manque (scripts/dependances.sh l'installe)" % programme)
            return IMPOSSIBLE
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        dire("impossible : python3-pyatspi manque (scripts/dependances.sh l'installe)")
        return IMPOSSIBLE

    # The emblems, installed for this session's user.
    icones = os.path.join(os.environ["XDG_DATA_HOME"], "icons")
    shutil.copytree(args.emblemes, icones, dirs_exist_ok=True)
    os.makedirs(args.captures, exist_ok=True)
    refs = references(args.emblemes, ["a-jour", "en-cours", "en-attente", "a-vous", "arretee"])

    xvfb, affichage = demarrer_xvfb()
    if xvfb is None:
        dire("impossible : Xvfb ne démarre pas")
        return IMPOSSIBLE
    nautilus = None
    try:
        nautilus = Nautilus(affichage, args.dossier, os.path.join(args.captures, "nautilus.log"))
        try:
            attendre("la fenêtre de Nautilus",
                     lambda: nautilus.processus.poll() is not None or nautilus.fenetre(), 60)
        except Echec:
            pass
        if nautilus.processus.poll() is not None or nautilus.fenetre() is None:
            dire("impossible : Nautilus ne montre aucune fenêtre\n" + nautilus.sortie())
            return IMPOSSIBLE
        scenario(args, nautilus, refs)
        return 0
    except Echec as e:
        dire("échec : %s" % e)
        if nautilus is not None:
            dire("sortie de Nautilus :\n" + nautilus.sortie())
        return 1
    finally:
        if nautilus is not None:
            nautilus.quitter()
            dire("Nautilus a quitté (code %s)" % nautilus.processus.returncode)
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
