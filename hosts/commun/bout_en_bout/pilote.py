#!/usr/bin/python3
"""Drives a headless file manager (Nautilus, Nemo or Caja) with the Mirune module, inside
session.sh's private session.

Starts Xvfb and the file manager on a synced folder, then checks what a person would see:
every item's emblem (by its colours in a screenshot, where the accessibility tree places
it), an emblem that changes with the file, the right-click menu's two items, each chosen
and its gesture reaching the application, the emblems going away when the application
quits and coming back when it starts again. Each step is told on standard output;
screenshots are kept. With --capture-seule, only the first step: every item's emblem as
expected, and its screenshot (the Syncthing run in Nautilus); mesure.py drives it its own
way through main(). Exit status: 0 when all was seen, 1 otherwise, 77 when the file
manager cannot run here at all.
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


# --- The file manager through the accessibility tree ----------------------------------

class Gestionnaire:
    """What every file manager driven here shares; each one's own names and views below."""
    programme = None     # its command
    application = None   # its application's name in the accessibility tree
    classe = None        # its windows' X class
    ouvrir = []          # the options that open a window on a folder
    reglages = []        # (schema, key, value) of its settings, set before it starts
    outils = []          # the other programs its driving needs

    def __init__(self, affichage, dossier, journal):
        import pyatspi  # only once the session's accessibility bus is there
        self.pyatspi = pyatspi
        self.affichage = affichage
        self.dossier = dossier
        self.journal_chemin = journal
        self.journal = open(journal, "w")
        self.origine_vue = (0, 0)
        env = dict(os.environ, DISPLAY=affichage)
        for schema, cle, valeur in self.reglages:
            subprocess.run(["gsettings", "set", schema, cle, valeur], env=env, check=True)
        if "MIRUNE_DOSSIER_DES_MODULES" in env:
            # As a normal user (session.sh): the file manager alone reads its modules folder
            # as the session's.
            env["LD_PRELOAD"] = env["MIRUNE_PRELOAD_MODULES"]
        self.processus = subprocess.Popen([self.programme] + self.ouvrir + [dossier], env=env,
                                          stdout=self.journal, stderr=subprocess.STDOUT)

    def sortie(self):
        with open(self.journal_chemin, errors="replace") as f:
            return f.read()

    def fenetre(self):
        bureau = self.pyatspi.Registry.getDesktop(0)
        for i in range(bureau.childCount):
            app = bureau.getChildAtIndex(i)
            try:
                if app is not None and app.name == self.application:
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
            ["xdotool", "search", "--onlyvisible", "--class", self.classe,
             "getwindowgeometry", "--shell"], env=dict(os.environ, DISPLAY=self.affichage),
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        valeurs = dict(l.split("=", 1) for l in sortie.splitlines() if "=" in l)
        return int(valeurs.get("X", 0)), int(valeurs.get("Y", 0))

    def cadre(self, noeud):
        c = noeud.queryComponent().getExtents(0)  # pyatspi.DESKTOP_COORDS
        x, y = self.origine_vue
        return (c.x + x, c.y + y, c.width, c.height)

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

    def choisir(self, articles, titre):
        """Chooses the item of the menu shown. The menu is a surface of its own, whose place
        on the screen the tree does not always give: the item is activated through its
        accessible action, as a screen reader would."""
        if not self.activer(articles[titre]):
            raise Echec("l'article « %s » n'a pas d'action accessible" % titre)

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

    def demander_la_sortie(self, env):
        subprocess.run([self.programme, "-q"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)

    def quitter(self):
        self.demander_la_sortie(dict(os.environ, DISPLAY=self.affichage))
        try:
            self.processus.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.processus.kill()
            self.processus.wait()
        self.journal.close()


class Nautilus(Gestionnaire):
    """GNOME Files 43 (GTK 4): each item is a grid cell, each emblem an image inside it."""
    programme = "nautilus"
    application = "org.gnome.Nautilus"
    classe = "org.gnome.Nautilus"
    ouvrir = ["--new-window"]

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



# The colour of each badge's disc, the part of its emblem that is of its own colour.
DISQUES = {"a-jour": (46, 157, 79), "en-cours": (26, 115, 232), "en-attente": (122, 130, 138),
           "a-vous": (227, 116, 0), "arretee": (211, 47, 47)}


class Gtk3(Gestionnaire):
    """Nemo and Caja (GTK 3): each item of the icon view is an icon in the tree, its image
    placed; the emblems are drawn on the view's canvas, not in the tree, so each is read
    from the screenshot around the item's image: the badge whose disc colour covers enough
    of it."""
    ouvrir = ["--no-desktop"]

    def origine(self):
        return (0, 0)  # GTK 3 gives positions on the screen

    def elements(self):
        fenetre = self.fenetre()
        if fenetre is None:
            return {}
        trouves = {}

        def icone(noeud):
            if noeud.getRoleName() == "layered pane":
                for i in range(noeud.childCount):
                    enfant = noeud.getChildAtIndex(i)
                    if enfant.getRoleName() == "icon" and enfant.name:
                        x, y, l, h = cadre = self.cadre(enfant)
                        # The emblems lie on the image's edges, some beyond them.
                        trouves[enfant.name] = {"cadre": cadre,
                                                "emblemes": [(x - 12, y - 12, l + 24, h + 24)]}
                return False
            return True

        self.parcourir(fenetre, icone)
        return trouves

    def cellules(self, zone):
        """{name: {"cadre": (x, y, w, h), "emblemes": [zone(x, y, w, h)]}} of the named table
        cells of the window (the first of each name), for views that place their items as
        cells: `zone` gives where a cell's emblems are drawn."""
        fenetre = self.fenetre()
        if fenetre is None:
            return {}
        trouves = {}

        def cellule(noeud):
            if noeud.getRoleName() == "table cell" and noeud.name and noeud.name not in trouves:
                cadre = self.cadre(noeud)
                trouves[noeud.name] = {"cadre": cadre, "emblemes": [zone(*cadre)]}
            return True

        self.parcourir(fenetre, cellule)
        return trouves

    @staticmethod
    def pastille(image, zone):
        """The badge whose disc colour covers at least 20 pixels of the zone, the most
        covered; None when none does. The disc's inside keeps its exact colour at any size;
        the file icons' own colours (a blue folder) differ from it by more than the small
        tolerance."""
        l, h, pixels = image
        x, y, largeur, hauteur = zone
        comptes = dict.fromkeys(DISQUES, 0)
        for j in range(max(0, y), min(h, y + hauteur)):
            for i in range(max(0, x), min(l, x + largeur)):
                p = (j * l + i) * 3
                r, v, b = pixels[p], pixels[p + 1], pixels[p + 2]
                for nom, (dr, dv, db) in DISQUES.items():
                    if abs(r - dr) + abs(v - dv) + abs(b - db) <= 8:
                        comptes[nom] += 1
        meilleure = max(comptes, key=comptes.get)
        return meilleure if comptes[meilleure] >= 20 else None


class Nemo(Gtk3):
    programme = "nemo"
    application = "nemo"
    classe = "nemo"
    # Nemo 5.6 places the icons of its icon view nowhere in the tree (their positions read
    # as garbage): the list view's rows are placed, and draw the emblems on each row's icon,
    # here large enough to be read.
    reglages = [("org.nemo.preferences", "default-folder-viewer", "list-view"),
                ("org.nemo.list-view", "default-zoom-level", "large")]

    def elements(self):
        # The row's icon, with its emblems, lies left of the name.
        return self.cellules(lambda x, y, l, h: (x - h - 8, y, h + 8, h))


class Caja(Gtk3):
    programme = "caja"
    application = "caja"
    classe = "caja"


class Dolphin(Gtk3):
    """Dolphin (KDE, Qt 5): each item of the icon view is a table cell, placed on the
    screen; the overlays are painted on the item's icon, not in the tree, so each is read
    from the screenshot over the cell. Qt leaves its popup menus out of the application's
    children: the context menu is the one it says it shows."""
    programme = "dolphin"
    application = "dolphin"
    classe = "dolphin"
    ouvrir = ["--new-window"]
    outils = ["xprop", "dbus-send"]

    def __init__(self, affichage, dossier, journal):
        # Qt 5 finds the accessibility bus either through the session bus, answered later,
        # or through the screen's root window, read as it starts. By the first way its
        # bridge sets itself up before the answer, on a connection not yet open, and the
        # application never reaches the registry: the root window must carry the address
        # (Xvfb runs with -noreset, or it would drop it when xprop leaves) and the registry
        # must already be there, Qt announcing itself once.
        os.environ["DISPLAY"] = affichage
        import pyatspi
        pyatspi.Registry.getDesktop(0)
        adresse = subprocess.run(
            ["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
             "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
            stdout=subprocess.PIPE, text=True, check=True).stdout.strip()
        subprocess.run(["xprop", "-display", affichage, "-root", "-f", "AT_SPI_BUS", "8s",
                        "-set", "AT_SPI_BUS", adresse], check=True)
        os.environ["QT_ACCESSIBILITY"] = "1"
        self.menu = None
        self.focalise = None
        pyatspi.Registry.registerEventListener(self.montre, "object:state-changed:showing")
        pyatspi.Registry.registerEventListener(self.focalisation, "object:state-changed:focused")
        super().__init__(affichage, dossier, journal)

    def montre(self, evenement):
        try:
            if evenement.source.getRoleName() != "popup menu":
                return
            if evenement.detail1:
                self.menu = evenement.source
            elif self.menu == evenement.source:
                self.menu = None
        except Exception:
            pass

    def focalisation(self, evenement):
        try:
            if evenement.detail1 and evenement.source.getRoleName() == "menu item":
                self.focalise = evenement.source.name
        except Exception:
            pass

    @staticmethod
    def evenements():
        """Delivers the accessibility events received so far."""
        from gi.repository import GLib
        contexte = GLib.MainContext.default()
        while contexte.iteration(False):
            pass

    def articles_de_menu(self):
        """{title: accessible} of the items of the popup menu shown, from the events the
        accessibility bus has delivered so far."""
        self.evenements()
        articles = {}
        if self.menu is not None:
            def visiter(noeud):
                if noeud.getRoleName() == "menu item" and noeud.name:
                    articles[noeud.name] = noeud
                return True

            self.parcourir(self.menu, visiter)
        return articles

    def elements(self):
        return self.cellules(lambda *cadre: cadre)

    def choisir(self, articles, titre):
        """By the keyboard, as a person would: down the menu until the item has the focus,
        then Return. (Its accessible action would trigger the item and leave the menu
        open over the view.)"""
        self.focalise = None
        for _ in range(len(articles) + 5):
            precedent = self.focalise
            self.touche("Down")
            attendre("le focus du menu après « %s »" % precedent,
                     lambda: (self.evenements(), self.focalise != precedent)[1], 10)
            if self.focalise == titre:
                menu, self.menu = self.menu, None
                self.touche("Return")
                attendre("la fermeture du menu", lambda: not self.montre_encore(menu), 10)
                # Then leaves the item: Dolphin lightens the icon of the item selected or
                # under the pointer, and its overlay with it, whose colour then reads as none.
                subprocess.run(["xdotool", "mousemove", "--sync", "0", "799"],
                               env=dict(os.environ, DISPLAY=self.affichage), check=True)
                self.touche("Escape")
                return
        raise Echec("le focus n'arrive pas sur l'article « %s » du menu" % titre)

    def montre_encore(self, noeud):
        try:
            return noeud.getState().contains(self.pyatspi.STATE_SHOWING)
        except Exception:
            return False  # gone with its menu

    def touche(self, touche):
        subprocess.run(["xdotool", "key", "--clearmodifiers", touche],
                       env=dict(os.environ, DISPLAY=self.affichage), check=True)

    def demander_la_sortie(self, env):
        # Dolphin has no command to quit: its window's shortcut, as a person would.
        subprocess.run(["xdotool", "search", "--onlyvisible", "--class", self.classe,
                        "windowfocus", "--sync", "key", "--clearmodifiers", "ctrl+q"],
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)


GESTIONNAIRES = {"nautilus": Nautilus, "nemo": Nemo, "caja": Caja, "dolphin": Dolphin}


def demarrer_xvfb():
    lecture, ecriture = os.pipe()
    # -noreset: the root window keeps what was set on it (Dolphin's accessibility bus) when
    # its last client leaves.
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(ecriture), "-noreset", "-screen", "0",
                             "1280x800x24", "-nolisten", "tcp"], pass_fds=(ecriture,),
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

def badges_vus(gestionnaire, refs, capture, cadres_avant, image_avant):
    """The badges of each item, by the colour drawn where the tree puts its emblems; and, as
    the tree can be ahead of the pixels, the places where an item's emblems were drawn in
    `image_avant` and that look the same still (an emblem gone from the tree stays on the
    screen until the file manager repaints)."""
    elements = gestionnaire.elements()
    image = gestionnaire.capture(capture)
    vus = {}
    restes = {}

    def inchange(cadre):
        return sum(abs(a - b) for a, b in zip(couleur_moyenne(image, *cadre),
                                              couleur_moyenne(image_avant, *cadre))) < 3

    for nom, element in elements.items():
        if isinstance(gestionnaire, Gtk3):
            vus[nom] = [b for b in (gestionnaire.pastille(image, e) for e in element["emblemes"])
                        if b]
        else:
            vus[nom] = [plus_proche(couleur_moyenne(image, *e), refs) for e in element["emblemes"]]
        if not element["emblemes"] and image_avant is not None:
            restes[nom] = [c for c in cadres_avant.get(nom, []) if inchange(c)]
    return vus, restes, {nom: e["emblemes"] for nom, e in elements.items()}


def image_stable(gestionnaire, chemin, avant=None, delai=10.0):
    """Shoots until the screen holds still over two shots (and differs from `avant` when
    given): the tree tells what is there before it is drawn. Fails after the delay."""
    fin = time.monotonic() + delai
    precedente = None
    while True:
        image = gestionnaire.capture(chemin)
        if image == precedente and image != avant:
            return image
        if time.monotonic() > fin:
            raise Echec("l'écran ne se fixe pas en %d s" % delai)
        precedente = image
        time.sleep(0.2)


def lire_attendus(texte):
    """{name: badge} from the command line; a list of badges (any of them) becomes a tuple."""
    return {n: tuple(b) if isinstance(b, list) else b for n, b in json.loads(texte).items()}


class Emblemes:
    """Waits for each item's emblems on the screen, step after step: `cadres` keeps where
    each item's emblems were drawn at the last step, to see them go."""

    def __init__(self, gestionnaire, refs, captures):
        self.gestionnaire = gestionnaire
        self.refs = refs
        self.captures = captures
        self.cadres = {}

    def attendre(self, quoi, voulus, nom_de_capture, image_avant=None, delai=30.0):
        gestionnaire, refs, captures = self.gestionnaire, self.refs, self.captures
        dernier = {}
        restes = {}
        vus_cadres = {}

        def conforme(vus, voulu):
            voulus_ici = voulu if isinstance(voulu, tuple) else (voulu,)
            return any(vus == ([b] if b else []) for b in voulus_ici)

        def conformes():
            nonlocal dernier, restes, vus_cadres
            dernier, restes, vus_cadres = badges_vus(
                gestionnaire, refs, os.path.join(captures, nom_de_capture), self.cadres,
                image_avant)
            return all(conforme(dernier.get(n), b) and not restes.get(n)
                       for n, b in voulus.items())

        try:
            attendre(quoi, conformes, delai)
        except Echec as e:
            raise Echec("%s ; vu : %s ; encore à l'écran : %s" % (
                e, json.dumps(dernier, ensure_ascii=False), json.dumps(restes, ensure_ascii=False)))
        self.cadres = {n: c if c else self.cadres.get(n, []) for n, c in vus_cadres.items()}
        dire("capture : " + os.path.join(captures, nom_de_capture))
        return dernier


def capture_seule(args, gestionnaire, refs, relancee):
    """Only the first step: every item's emblem as expected (any of a list), kept in
    pastilles.png."""
    nom = gestionnaire.programme.capitalize()
    dire("étape : %s montre le dossier, une pastille par élément" % nom)
    attendre("la fenêtre de " + nom, lambda: gestionnaire.elements(), 60)
    vus = Emblemes(gestionnaire, refs, args.captures).attendre(
        "l'emblème de chaque élément", lire_attendus(args.attendus), "pastilles.png",
        delai=args.delai)
    for element, pastilles in sorted(vus.items()):
        if element in lire_attendus(args.attendus):
            dire("ok : %s : %s" % (element, " ".join("emblem-mirune-" + p for p in pastilles)))


def scenario(args, gestionnaire, refs, relancee):
    attendus = lire_attendus(args.attendus)
    captures = args.captures
    nom = gestionnaire.programme.capitalize()
    attendre_les_emblemes = Emblemes(gestionnaire, refs, captures).attendre

    dire("étape : %s montre le dossier synchronisé, une pastille par élément" % nom)
    attendre("la fenêtre de " + nom, lambda: gestionnaire.elements(), 60)
    attendre_les_emblemes("l'emblème de chaque élément", attendus, "pastilles.png")
    for element, pastille in sorted(attendus.items()):
        dire("ok : %s : emblem-mirune-%s" % (element, pastille))

    dire("étape : %s change sur le disque ; son emblème suit" % args.change)
    with open(os.path.join(args.dossier, args.change), "a") as f:
        f.write("une ligne de plus\n")
    voulus = dict(attendus)
    voulus[args.change] = "en-cours"
    attendre_les_emblemes("l'emblème « en-cours » de " + args.change, voulus, "changement.png")
    dire("ok : %s : emblem-mirune-en-cours" % args.change)

    titres = ["Copier le lien de partage", "Envoyer avec Mirune…"]

    def ouvrir_le_menu(capture):
        x, y, l, h = gestionnaire.elements()[args.geste]["cadre"]
        gestionnaire.cliquer(x + l // 2, y + h // 3, 1)
        avant_le_menu = gestionnaire.capture(os.path.join(captures, capture)) if capture else None
        gestionnaire.cliquer(x + l // 2, y + h // 3, 3)
        articles = attendre("le menu de Mirune",
                            lambda: (lambda a: a if all(t in a for t in titres) else None)(
                                gestionnaire.articles_de_menu()))
        if capture:
            image_stable(gestionnaire, os.path.join(captures, capture), avant_le_menu)
            dire("capture : " + os.path.join(captures, capture))
        return articles

    def choisir(articles, titre):
        gestionnaire.choisir(articles, titre)

    cible = os.path.join(args.dossier, args.geste)

    def journal_contient(annonce):
        try:
            with open(args.journal_application, errors="replace") as f:
                # Each line of the application's log begins with its time, then a space.
                return any(annonce(l.partition(" ")[2].rstrip()) for l in f)
        except OSError:
            return False

    dire("étape : le clic droit sur %s propose les deux articles de Mirune" % args.geste)
    articles = ouvrir_le_menu("menu.png")
    for titre in titres:
        dire("ok : article « %s »" % titre)

    dire("étape : « Copier le lien de partage » arrive à l'application")
    choisir(articles, titres[0])
    attendre("le lien de partage dans le journal de l'application",
             lambda: journal_contient(lambda l: l.startswith("lien de partage : ")
                                      and l.endswith("(" + cible + ")")))
    dire("ok : l'application a reçu le geste pour " + cible)

    dire("étape : « Envoyer avec Mirune… » arrive à l'application")
    choisir(ouvrir_le_menu(None), titres[1])
    attendre("l'envoi dans le journal de l'application",
             lambda: journal_contient(lambda l: l == "envoi : " + cible))
    dire("ok : l'application a reçu l'envoi de " + cible)

    # A folder shown, then left: the extension forgets its items. Played in Nautilus, whose
    # view is opened and left by the keyboard and the mouse alike.
    sous = args.sous_dossier
    attendus_sous = json.loads(args.attendus_sous)
    quitte = isinstance(gestionnaire, Nautilus)
    if quitte:
        dire("étape : %s s'ouvre, puis %s revient au dossier synchronisé" % (sous, nom))
        gestionnaire.ouvrir_dossier(sous)
        attendre_les_emblemes("les emblèmes de " + sous, attendus_sous, "sous-dossier.png")
        gestionnaire.remonter()
        attendre_les_emblemes("les emblèmes du dossier synchronisé", voulus, "revenu.png")
        dire("ok : %s vu puis quitté" % sous)

    dire("étape : l'application quitte ; les emblèmes s'en vont")
    avant = image_stable(gestionnaire, os.path.join(captures, "sans-application.png"))
    os.kill(args.application_pid, signal.SIGTERM)
    attendre_les_emblemes("aucun emblème", {n: None for n in attendus}, "sans-application.png",
                          avant)
    dire("ok : plus aucun emblème")

    if quitte:
        # The folder's items were forgotten when it was left; shown again while the
        # application is away, none may carry the badge it had before.
        dire("étape : %s s'ouvre à nouveau sans l'application ; aucun emblème" % sous)
        gestionnaire.ouvrir_dossier(sous)
        attendre("les éléments de " + sous,
                 lambda: all(n in gestionnaire.elements() for n in attendus_sous))
        fin = time.monotonic() + 3.0
        while time.monotonic() < fin:
            vus, _, _ = badges_vus(gestionnaire, refs,
                                   os.path.join(captures, "sous-dossier-sans-application.png"),
                                   {}, None)
            montres = {n: b for n, b in vus.items() if b}
            if montres:
                raise Echec("emblèmes sans application dans %s : %s"
                            % (sous, json.dumps(montres, ensure_ascii=False)))
            time.sleep(0.2)
        dire("ok : %s sans emblème" % sous)
        gestionnaire.remonter()
        attendre("les éléments du dossier synchronisé",
                 lambda: all(n in gestionnaire.elements() for n in attendus))

    if args.relance:
        dire("étape : l'application redémarre ; les emblèmes reviennent")
        relancee.append(subprocess.Popen(
            args.relance, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            stdin=subprocess.DEVNULL))
        # The file written may still be "en-cours" for the new process, or already up to date.
        voulus = dict(attendus)
        voulus[args.change] = ("en-cours", attendus[args.change])
        attendre_les_emblemes("les emblèmes revenus", voulus, "retour.png")
        dire("ok : les emblèmes reviennent avec l'application")


def main(jouer=None, options=None):
    """Runs a driver: `jouer(args, gestionnaire, refs, relancee)` once the file manager shows
    its window (the scenario below when None), with the options every driver takes and those
    `options(analyse)` adds."""
    analyse = argparse.ArgumentParser()
    analyse.add_argument("--gestionnaire", choices=sorted(GESTIONNAIRES), default="nautilus")
    analyse.add_argument("--dossier", required=True)
    analyse.add_argument("--application-pid", type=int, required=True)
    analyse.add_argument("--journal-application", required=True)
    analyse.add_argument("--emblemes", required=True)
    analyse.add_argument("--captures", required=True)
    if options is not None:
        options(analyse)
    else:
        analyse.add_argument("--attendus", required=True,
                             help='{"nom": "pastille" or ["pastille", ...], ...}')
        analyse.add_argument("--capture-seule", action="store_true",
                             help="only wait for the expected emblems and keep the screenshot")
        analyse.add_argument("--delai", type=float, default=30.0,
                             help="seconds to wait for them (--capture-seule)")
        analyse.add_argument("--change")
        analyse.add_argument("--geste")
        analyse.add_argument("--sous-dossier")
        analyse.add_argument("--attendus-sous", help='{"nom": "pastille", ...}')
        analyse.add_argument("--relance", nargs=argparse.REMAINDER, default=[],
                             help="the application's command, to start it again (last)")
    args = analyse.parse_args()
    if jouer is None:
        jouer = capture_seule if args.capture_seule else scenario
        if jouer is scenario and None in (args.change, args.geste, args.sous_dossier,
                                          args.attendus_sous):
            analyse.error("the scenario needs --change, --geste, --sous-dossier and "
                          "--attendus-sous (or --capture-seule)")
    genre = GESTIONNAIRES[args.gestionnaire]
    nom = genre.programme.capitalize()

    for programme in [genre.programme, "Xvfb", "xdotool", CONVERT, IMPORT] + genre.outils:
        if shutil.which(programme) is None:
            dire("impossible : %s manque (scripts/dependances.sh l'installe)" % programme)
            return IMPOSSIBLE
    # Only looked for here: imported once the screen is there (Dolphin's needs it).
    import importlib.util
    if importlib.util.find_spec("pyatspi") is None:
        dire("impossible : python3-pyatspi manque (scripts/dependances.sh l'installe)")
        return IMPOSSIBLE

    # The emblems, installed for this session's user.
    icones = os.path.join(os.environ["XDG_DATA_HOME"], "icons")
    shutil.copytree(args.emblemes, icones, dirs_exist_ok=True)
    os.makedirs(args.captures, exist_ok=True)
    refs = references(args.emblemes, ["a-jour", "en-cours", "en-attente", "a-vous", "arretee"])

    xvfb, affichage = demarrer_xvfb()
    if xvfb is None:
        dire("impossible : Xvfb ne démarre pas (« Xvfb -displayfd 1 » dit pourquoi)")
        return IMPOSSIBLE
    gestionnaire = None
    relancee = []
    try:
        gestionnaire = genre(affichage, args.dossier,
                             os.path.join(args.captures, genre.programme + ".log"))
        try:
            attendre("la fenêtre de " + nom,
                     lambda: gestionnaire.processus.poll() is not None or gestionnaire.fenetre(),
                     60)
        except Echec:
            pass
        code = gestionnaire.processus.poll()
        if code is not None and code < 0:
            # Killed by a signal (a crash, in the module as likely as anywhere): a fault, not
            # a machine that cannot run it.
            raise Echec("%s s'est arrêté (signal %d) avant de montrer une fenêtre"
                        % (nom, -code))
        if code is not None or gestionnaire.fenetre() is None:
            sortie = gestionnaire.sortie()
            lignes = [ligne for ligne in sortie.splitlines() if ligne.strip()]
            dire("impossible : %s ne montre aucune fenêtre (%s) ; sa dernière ligne : « %s » ;"
                 " lancez-le sous Xvfb pour voir pourquoi"
                 % (nom, "en 60 s" if code is None else "sorti avec le code %d" % code,
                    lignes[-1] if lignes else ""))
            dire(sortie)
            return IMPOSSIBLE
        jouer(args, gestionnaire, refs, relancee)
        return 0
    except Echec as e:
        dire("échec : %s" % e)
        if gestionnaire is not None:
            dire("sortie de %s :\n%s" % (nom, gestionnaire.sortie()))
        return 1
    finally:
        if gestionnaire is not None:
            gestionnaire.quitter()
            dire("%s a quitté (code %s)" % (nom, gestionnaire.processus.returncode))
        for application in relancee:
            application.terminate()
            application.wait()
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
