"""4D code in the method editor's French names: a method translated token by
token through one name table, each name with the French documentation page it
comes from. 4D v14's French edition, and v15 to v17 in French with "Utiliser
langage français et paramètres régionaux système" checked, read and write
command names in French; elsewhere they are English.

    french.py translate TABLES_JSON IN OUT    a method in English names in French
                                              ones (make: dist/4D/selftest-method.txt
                                              to dist/4D/selftest-method-fr.txt)

TABLES_JSON (what zentrik-tables writes) gives the plug-in's command names,
which stay as they are. Any other name must be in the table: a name without
a confirmed French one (Repeat, Find in array, PLUGIN LIST, ...) is an error,
never left in English; so is a number with a fraction, since with the French
preference the decimal separator in code is the system's. The tests' 4D
runner reads a French method back through the same table (`to_english`).
"""
import argparse
import json
import pathlib
import re
import sys

V11 = "https://4d.developpez.com/documentation/4DDocV11/CMF/CMF00493.HTM"
V13_CHAR = "http://atacamabyte.cl/desarrollo/4Dv13/4D/13.4/Code-de-caractere.301-1218255.fr.html"
V14_IF = ("https://library.4d-japan.com/REFERENCE/v14/4D%20v14%20html%20doc/4D/14.3/"
          "Conditions-et-boucles.300-1696788.fr.html")
V20_ENV = "https://doc.4d.com/4Dv20R7/4D/20-R7/Environnement-4D.302-7242713.fr.html"
V20_COMPILER = ("https://library.4d-japan.com/doc/4Dv20/4D/20.1/"
                "Commandes-du-theme-Compilateur.300-6479637.fr.html")
V14_TYPING = ("https://library.4d-japan.com/REFERENCE/v14/4D%20v14%20html%20doc/4D/14.3/"
              "Guide-du-typage.300-1697845.fr.html")
V18_BOOLEAN = "https://developer.4d.com/docs/fr/18/Concepts/boolean/"
V14_FOR = ("https://library.4d-japan.com/REFERENCE/v14/4D%20v14%20html%20doc/4D/14.3/"
           "BoucleFin-de-boucle.300-1696797.fr.html")
V11_WHILE = "https://4d.developpez.com/documentation/4DDocV11/CMF/CMF10084.HTM"
V13_ARRAYS = "https://library.4d-japan.com/doc/4Dv13/4D/13.4/Creer-des-tableaux.300-1218134.fr.html"

# English -> (French, the page that writes it so). Each name exactly as its
# page writes it (command names carry no accents there).
NAMES = {
    "C_LONGINT": ("C_ENTIER LONG", "https://library.4d-japan.com/REFERENCE/v16/4D%20v16%20html%20doc/4D/16.3/"
                                   "Guide-du-typage.300-3651150.fr.html"),
    "C_REAL": ("C_REEL", V20_COMPILER),
    "C_TEXT": ("C_TEXTE", V20_COMPILER),
    "C_BOOLEAN": ("C_BOOLEEN", V14_TYPING),
    "True": ("Vrai", V14_TYPING),
    "False": ("Faux", V18_BOOLEAN),
    "Not": ("Non", V18_BOOLEAN),
    "If": ("Si", V14_IF),
    "Else": ("Sinon", V14_IF),
    "End if": ("Fin de si", V14_IF),
    "Case of": ("Au cas ou", V14_IF),
    "End case": ("Fin de cas", V14_IF),
    "For": ("Boucle", V14_FOR),
    "End for": ("Fin de boucle", V14_FOR),
    "While": ("Tant que", V11_WHILE),
    "End while": ("Fin tant que", V11_WHILE),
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
    "ARRAY LONGINT": ("TABLEAU ENTIER LONG", V13_ARRAYS),
    "ARRAY TEXT": ("TABLEAU TEXTE", V13_ARRAYS),
    "Size of array": ("Taille tableau", "https://4d.developpez.com/documentation/4DDocV11/CMF/CMF10082.HTM"),
    "4D Server": ("4D Server", V20_ENV),
    "4D Remote mode": ("4D mode distant", V20_ENV),
    "4D Volume desktop": ("4D Volume Desktop", V20_ENV),
    "4D Local mode": ("4D mode local", V20_ENV),
}
FRENCH = {english.lower(): french for english, (french, _) in NAMES.items()}
ENGLISH = {french.lower(): english for english, (french, _) in NAMES.items()}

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


class Untranslatable(ValueError):
    """A name without a confirmed form in the other language (`name`), or a
    number that would be written differently (`name` None): the message names
    the line."""

    def __init__(self, message, name=None):
        super().__init__(message)
        self.name = name


WORD = re.compile(r"[A-Za-z0-9_ ]*[A-Za-z0-9_]")
NUMBER = re.compile(r"0x[0-9A-Fa-f]+|[0-9]+(\.[0-9]*)?([eE][-+]?[0-9]+)?")
VARIABLE = re.compile(r"(\$|<>)[A-Za-z0-9_]+")


def translate(source, names, kept):
    """`source` with each name of `names` (lower-cased source name -> target
    name) replaced; the names in `kept` (the plug-in's commands, the project
    methods) stay. Comments, texts, variables and operators are copied; any
    other name is an error."""
    keys = sorted(list(names) + [k.lower() for k in kept], key=len, reverse=True)
    kept = {k.lower() for k in kept}
    out = []
    for number, line in enumerate(source.splitlines(), start=1):
        at, pieces = 0, []
        while at < len(line):
            rest, low = line[at:], line[at:].lower()
            if rest.startswith("//"):
                pieces.append(rest)
                break
            if rest[0] == '"':  # a text, its escapes included
                end = 1
                while end < len(rest) and rest[end] != '"':
                    end += 2 if rest[end] == "\\" else 1
                pieces.append(rest[:end + 1])
                at += end + 1
                continue
            found = VARIABLE.match(rest)
            if found:
                pieces.append(found.group())
                at += found.end()
                continue
            name = next((k for k in keys if low.startswith(k) and not re.match(r"[A-Za-z0-9_]", low[len(k):len(k) + 1])), None)
            if name is not None:
                pieces.append(rest[:len(name)] if name in kept else names[name])
                at += len(name)
                continue
            if rest[0].isdigit():
                found = NUMBER.match(rest)
                if found.group(1) or found.group(2):
                    raise Untranslatable(f"line {number}: the number {found.group()} is written with the system's "
                                         "decimal separator in French code")
                pieces.append(found.group())
                at += found.end()
                continue
            if rest[0].isalpha() or rest[0] == "_":
                word = WORD.match(rest).group()
                raise Untranslatable(f"line {number}: {word} has no confirmed name in the table", word)
            pieces.append(rest[0])
            at += 1
        out.append("".join(pieces))
    return "\n".join(out) + "\n"


def missing(english, kept):
    """The names of `english` that have no confirmed French form, each once, in order."""
    found = []
    while True:
        try:
            translate(english, FRENCH, kept + found)
            return found
        except Untranslatable as e:
            if e.name is None:  # a number, not a name
                raise
            found.append(e.name)


def commands(tables):
    """The plug-in's command names, from zentrik-tables' JSON."""
    return [c["name"] for c in tables["commands"]]


def to_french(english, kept):
    """An English method in French names, with a French header saying where it runs;
    `kept`: the plug-in's commands and the project methods, whose names stay."""
    return HEADER + translate(english, FRENCH, kept)


def to_english(french, kept):
    """A French method read back through the same table."""
    body = french[len(HEADER):] if french.startswith(HEADER) else french
    return translate(body, ENGLISH, kept)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="action", required=True)
    translating = sub.add_parser("translate")
    translating.add_argument("tables", type=pathlib.Path)
    translating.add_argument("source", type=pathlib.Path)
    translating.add_argument("path", type=pathlib.Path)
    args = parser.parse_args()
    kept = commands(json.loads(args.tables.read_text()))
    try:
        french = to_french(args.source.read_text(), kept)
    except Untranslatable as e:
        sys.exit(f"french.py: {args.source}: {e}")
    args.path.parent.mkdir(parents=True, exist_ok=True)
    args.path.write_text(french)
    return 0


if __name__ == "__main__":
    sys.exit(main())
