#!/usr/bin/python3
"""4D code in the method editor's French names: a method translated token by
token through one name table, each name with the French documentation page it
comes from. 4D v14's French edition, and v15 to v17 in French with "Utiliser
langage français et paramètres régionaux système" checked, read and write
command names in French; elsewhere they are English.

    french.py translate IN OUT       a method of the runner's English names in
                                     French ones (make: dist/4D/selftest-method.txt
                                     to dist/4D/selftest-method-fr.txt)

selftest.py --french METHOD runs a French method in the 4D runner, read back
through the same table.

A name of 4D's own without a confirmed French name in the table (Repeat, Find
in array, PLUGIN LIST, ...) is an error, never left in English; so is a number
with a fraction, since with the French preference the decimal separator in
code is the system's. The plug-in's commands keep their names.
"""
import argparse
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from fourd import FourDError, Interpreter, Settings  # noqa: E402
from plugin import MANIFEST, declarations  # noqa: E402
from tokens import tokenize  # noqa: E402

V11 = "https://4d.developpez.com/documentation/4DDocV11/CMF/CMF00493.HTM"
V13_CHAR = "http://atacamabyte.cl/desarrollo/4Dv13/4D/13.4/Code-de-caractere.301-1218255.fr.html"
V14_IF = ("https://library.4d-japan.com/REFERENCE/v14/4D%20v14%20html%20doc/4D/14.3/"
          "Conditions-et-boucles.300-1696788.fr.html")
V20_ENV = "https://doc.4d.com/4Dv20R7/4D/20-R7/Environnement-4D.302-7242713.fr.html"
V20_COMPILER = ("https://library.4d-japan.com/doc/4Dv20/4D/20.1/"
                "Commandes-du-theme-Compilateur.300-6479637.fr.html")

# English -> (French, the page that writes it so). Each name exactly as its
# page writes it (command names carry no accents there).
NAMES = {
    "C_LONGINT": ("C_ENTIER LONG", "https://library.4d-japan.com/REFERENCE/v16/4D%20v16%20html%20doc/4D/16.3/"
                                   "Guide-du-typage.300-3651150.fr.html"),
    "C_REAL": ("C_REEL", V20_COMPILER),
    "C_TEXT": ("C_TEXTE", V20_COMPILER),
    "C_BOOLEAN": ("C_BOOLEEN", "https://library.4d-japan.com/REFERENCE/v14/4D%20v14%20html%20doc/4D/14.3/"
                               "Guide-du-typage.300-1697845.fr.html"),
    "True": ("Vrai", "https://library.4d-japan.com/REFERENCE/v14/4D%20v14%20html%20doc/4D/14.3/"
                     "Guide-du-typage.300-1697845.fr.html"),
    "False": ("Faux", "https://developer.4d.com/docs/fr/18/Concepts/boolean/"),
    "Not": ("Non", "https://developer.4d.com/docs/fr/18/Concepts/boolean/"),
    "If": ("Si", V14_IF),
    "Else": ("Sinon", V14_IF),
    "End if": ("Fin de si", V14_IF),
    "Case of": ("Au cas ou", V14_IF),
    "End case": ("Fin de cas", V14_IF),
    "For": ("Boucle", "https://library.4d-japan.com/REFERENCE/v14/4D%20v14%20html%20doc/4D/14.3/"
                      "BoucleFin-de-boucle.300-1696797.fr.html"),
    "End for": ("Fin de boucle", "https://library.4d-japan.com/REFERENCE/v14/4D%20v14%20html%20doc/4D/14.3/"
                                 "BoucleFin-de-boucle.300-1696797.fr.html"),
    "While": ("Tant que", "https://4d.developpez.com/documentation/4DDocV11/CMF/CMF10084.HTM"),
    "End while": ("Fin tant que", "https://4d.developpez.com/documentation/4DDocV11/CMF/CMF10084.HTM"),
    "String": ("Chaine", V11),
    "Num": ("Num", V11),
    "Substring": ("Sous chaine", V11),
    "ALERT": ("ALERTE", V11),
    "Application type": ("Type application", V11),
    "Version type": ("Type version", V11),
    "Length": ("Longueur", V13_CHAR),
    "Char": ("Caractere", V13_CHAR),
    "Character code": ("Code de caractere", V13_CHAR),
    "Position": ("Position", "https://library.4d-japan.com/REFERENCE/v16/4D%20v16%20html%20doc/4D/16.3/"
                             "Position.301-3651273.fr.html"),
    "ARRAY LONGINT": ("TABLEAU ENTIER LONG", "https://library.4d-japan.com/doc/4Dv13/4D/13.4/"
                                             "Creer-des-tableaux.300-1218134.fr.html"),
    "ARRAY TEXT": ("TABLEAU TEXTE", "https://library.4d-japan.com/doc/4Dv13/4D/13.4/"
                                    "Creer-des-tableaux.300-1218134.fr.html"),
    "Size of array": ("Taille tableau", "https://4d.developpez.com/documentation/4DDocV11/CMF/CMF10082.HTM"),
    "4D Server": ("4D Server", V20_ENV),
    "4D Remote mode": ("4D mode distant", V20_ENV),
    "4D Volume desktop": ("4D Volume Desktop", V20_ENV),
    "4D Local mode": ("4D mode local", V20_ENV),
}
ENGLISH = {french.lower(): english for english, (french, _) in NAMES.items()}
COMMANDS = list(declarations(MANIFEST))

HEADER = """\
  // Autotest de Zentrik, écrit avec les noms français des commandes de 4D : pour
  // l'éditeur de méthodes de 4D v14 en français, et de 4D v15 à v17 en français
  // quand la préférence « Utiliser langage français et paramètres régionaux
  // système » est cochée (page Méthodes des Préférences ; redémarrer 4D après
  // l'avoir changée). Sans elle (le réglage par défaut depuis v15), les noms sont
  // anglais : collez plutôt selftest-method.txt.
  // Chaque nom est écrit comme l'écrit la documentation française de 4D citée
  // par le guide, sans accents ; si 4D n'en reconnaît pas un, retapez-le depuis
  // la liste des commandes de l'éditeur. Les commentaires qui suivent et le
  // texte de l'ALERTE sont en anglais.
"""


def translate(source, names, known):
    """`source` with each name in `names` (lower-cased source name -> target
    name) replaced, token by token; `known` is every name the tokenizer must
    recognise. Any other name of 4D's own is an error."""
    out = []
    for (number, tokens, _), line in zip(tokenize(source, known, Settings()), source.splitlines()):
        at, pieces = 0, []
        for token in tokens:
            start = line.lower().index(token.text.lower(), at)
            pieces.append(line[at:start])
            if token.kind == "NAME" and token.text not in COMMANDS:
                target = names.get(token.text.lower())
                if target is None:
                    raise FourDError(f"line {number}: {token.text} has no confirmed name in the table")
                pieces.append(target)
            elif token.kind == "NUMBER" and not token.text.replace("0x", "").isalnum():
                raise FourDError(f"line {number}: the number {token.text} is written with the system's decimal "
                                 "separator in French code")
            else:
                pieces.append(line[start:start + len(token.text)])
            at = start + len(token.text)
        out.append("".join(pieces) + line[at:])
    return "\n".join(out) + "\n"


def to_french(english):
    """An English method in French names, with a French header saying where it runs."""
    known = Interpreter(None).names() + COMMANDS
    return HEADER + translate(english, {e.lower(): f for e, (f, _) in NAMES.items()}, known)


def to_english(french):
    """A French method read back through the same table, for the runner."""
    body = french[len(HEADER):] if french.startswith(HEADER) else french
    return translate(body, ENGLISH, [f for f, _ in NAMES.values()] + COMMANDS)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="action", required=True)
    translating = sub.add_parser("translate")
    translating.add_argument("source", type=pathlib.Path)
    translating.add_argument("path", type=pathlib.Path)
    args = parser.parse_args()
    args.path.parent.mkdir(parents=True, exist_ok=True)
    args.path.write_text(to_french(args.source.read_text()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
