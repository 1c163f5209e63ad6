# The texts of the help pages, one dictionary per language: page file name ->
# (title, body in HTML). Read by MakeHelpArchive.py.
EFFECTS = {
    "sketch": ["Pencil Sketch 1", "Pencil Sketch 2", "Pencil Sketch 3", "Crosshatch", "Crosshatch 2",
               "Sanguine", "Pen Sketch"],
    "penink": ["Black & White", "Stippling", "Felt-tip pen", "Comic print", "Ballpoint pen"],
    "painting": ["Watercolor 1", "Watercolor 2", "Watercolor 3", "Watercolor 4", "Watercolor splashes",
                 "Gouache Painting", "Oil Pastel", "Smooth painting", "Impasto brushstrokes", "Brushstrokes 2",
                 "Brushstrokes 3", "Palette knife", "Impressionist", "Stochastic Painting"],
    "photolab": ["Orton filter", "Adjustments", "Vintage / Sepia", "Retro film", "LUTs", "Denoise",
                 "Palette transfer"],
    "stylize": ["Mosaic", "Cartoon", "Circles", "Triangles", "Truchet tiles", "Vectorize", "Line halftone",
                "Abstract", "Modern art", "Illustration", "Comic book"],
    "painters": ["Classic oil", "Van Gogh", "Van Gogh 2", "Monet", "C\u00e9zanne", "Seurat", "Rembrandt",
                 "Sargent", "Turner", "Gauguin", "Renoir", "Hopper", "Canaletto"],
}

KEYS = [  # (key, English action, German action)
    ("Ctrl+O", "Open a picture", "Bild \u00f6ffnen"),
    ("Ctrl+S", "Save the result", "Ergebnis speichern"),
    ("Ctrl+C / Ctrl+V", "Copy the result / paste a picture", "Ergebnis kopieren / Bild einf\u00fcgen"),
    ("Ctrl+Z / Ctrl+Shift+Z", "Undo / redo a step", "Schritt r\u00fcckg\u00e4ngig / wiederholen"),
    ("Ctrl+0 / Ctrl+F", "Actual size / fit the picture", "Originalgr\u00f6\u00dfe / Bild einpassen"),
    ("Ctrl++ / Ctrl+-", "Zoom in / out", "Vergr\u00f6\u00dfern / verkleinern"),
    ("Ctrl+G or G", "Effect gallery", "Effektgalerie"),
    ("Ctrl+B", "Batch processing", "Stapelverarbeitung"),
    ("Ctrl+E", "Script window", "Skriptfenster"),
    ("Ctrl+R", "Resize", "Gr\u00f6\u00dfe \u00e4ndern"),
    ("Ctrl+P", "Print", "Drucken"),
    ("Ctrl+N / Ctrl+Shift+N", "Clear the canvas / start afresh", "Leinwand leeren / neu beginnen"),
    ("Ctrl+L", "Languages", "Sprachen"),
    ("Ctrl+Q", "Quit", "Beenden"),
    ("A", "Advanced settings", "Erweiterte Einstellungen"),
    ("C", "How about a coffee?", "Wie w\u00e4re es mit einem Kaffee?"),
    ("E", "Enhance the picture automatically", "Bild automatisch verbessern"),
    ("F", "Rotation", "Drehen"),
    ("L / R", "Quarter turn left / right", "Vierteldrehung nach links / rechts"),
    ("M", "Light or dark theme", "Helles oder dunkles Design"),
    ("Q", "Quick-start tour", "Schnellstart-Rundgang"),
    ("S", "Split view", "Geteilte Ansicht"),
    ("U", "Check for update", "Nach Updates suchen"),
    ("Z", "Interface zoom", "Oberfl\u00e4chenzoom"),
    ("Home", "Centre the picture", "Bild zentrieren"),
    ("F1", "This help", "Diese Hilfe"),
    ("F2", "About Grisaillerie", "\u00dcber Grisaillerie"),
    ("F10", "Main menu", "Hauptmen\u00fc"),
    ("F11", "Combine pictures", "Bilder kombinieren"),
    ("F12", "Swap source and result", "Quelle und Ergebnis tauschen"),
    ("Tab / Shift+Tab", "Move the focus frame; Enter or Space activates",
     "Fokusrahmen bewegen; Eingabe oder Leertaste l\u00f6st aus"),
    ("Escape", "Close the open card or tool; pause a running effect",
     "Offene Karte oder Werkzeug schlie\u00dfen; laufenden Effekt anhalten"),
]

EN = {
    "index": ("Grisaillerie Studio help", """
<p><img src="images/logo.png" alt="Grisaillerie Studio"></p>
<p>Grisaillerie Studio turns photographs into artwork. Open a picture (Ctrl+O, drag and drop or paste),
choose an effect in the list on the left, adjust its sliders while the preview on the right follows, and
press <b>Apply</b>. Every result becomes a step of the history; save it with Ctrl+S.</p>
<h2>Effects</h2>
<ul>
<li><a href="sketch.html">Sketch &amp; Drawing</a></li>
<li><a href="penink.html">Pen &amp; Ink</a></li>
<li><a href="painting.html">Painting</a></li>
<li><a href="photolab.html">Photo lab</a></li>
<li><a href="stylize.html">Stylize</a></li>
<li><a href="painters.html">Classic Painters</a></li>
</ul>
<h2>More</h2>
<ul>
<li><a href="tools.html">Tools</a></li>
<li><a href="headless.html">Headless mode and scripts</a></li>
<li><a href="shortcuts.html">Keyboard shortcuts</a></li>
</ul>
<p><a href="de/index.html">Deutsch</a></p>
"""),
    "sketch": ("Sketch & Drawing", "<p>Pencil, crosshatching and chalk drawings. The drawing effects lay "
               "their strokes on the canvas; the switch <i>Erase background</i> keeps the paper white.</p>"),
    "penink": ("Pen & Ink", "<p>Black lines and dots: pen drawings, stippling, felt-tip and comic "
               "printing.</p>"),
    "painting": ("Painting", "<p>Watercolour, gouache, pastel and brushstroke paintings. Many of them draw "
                 "with random strokes: the seed in the advanced settings (A) makes a result repeatable.</p>"),
    "photolab": ("Photo lab", "<p>Photographic corrections and looks: soft glow, colour adjustments, "
                 "old photographs and films, lookup tables, noise reduction and the colours of another "
                 "picture.</p>"),
    "stylize": ("Stylize", "<p>Geometric and graphic styles. Vectorize and the shape effects can also "
                "be saved as SVG vector pictures (switch <i>SVG</i>).</p>"),
    "painters": ("Classic Painters", "<p>Paintings in the manner of famous painters, stroke by stroke.</p>"),
    "tools": ("Tools", """
<ul>
<li><b>Crop</b>, <b>Resize</b> (Ctrl+R) and <b>Rotation</b> (F) change the picture's frame.</li>
<li><b>Text</b> writes a text or a logo onto the result.</li>
<li><b>Texture</b> and <b>Frame</b> lay a paper or canvas texture and a frame over it.</li>
<li>The <b>brush</b> paints parts of the source back, or paints the effect on, with a soft brush; the magic
wand selects areas of similar colour.</li>
<li><b>Combine</b> (F11) blends two pictures; the <b>history gallery</b> below the picture keeps every
result of the session.</li>
<li><b>Batch processing</b> (Ctrl+B) applies the current effect to many files.</li>
</ul>
"""),
    "headless": ("Headless mode and scripts", """
<p>Without a window the program applies one effect to one picture:</p>
<pre>grisaillerie --silent IN OUT P1 P2 P3 P4 P5 ID [--angular N]</pre>
<p>P1 to P5 are the five slider values (0 to 100; a missing or non-numeric value takes the effect's
default) and ID the effect's number. OUT is saved by its extension (.jpg, .webp, .png). The outcome is
written to <code>silent_status.txt</code> beside OUT; the exit code is 0 or 1.</p>
<p>The script window (Ctrl+E) runs a small script language: a script opens pictures, applies effects with
their parameters, combines results and saves them. Its own help lists every command.</p>
"""),
    "shortcuts": ("Keyboard shortcuts", None),
}

DE = {
    "index": ("Hilfe zu Grisaillerie Studio", """
<p><img src="../images/logo.png" alt="Grisaillerie Studio"></p>
<p>Grisaillerie Studio verwandelt Fotos in Kunstwerke. \u00d6ffnen Sie ein Bild (Strg+O, Ziehen und
Ablegen oder Einf\u00fcgen), w\u00e4hlen Sie links einen Effekt, stellen Sie seine Regler ein, w\u00e4hrend die
Vorschau rechts folgt, und klicken Sie auf <b>Anwenden</b>. Jedes Ergebnis wird ein Schritt des Verlaufs;
speichern Sie es mit Strg+S.</p>
<h2>Effekte</h2>
<ul>
<li><a href="sketch.html">Skizze &amp; Zeichnung</a></li>
<li><a href="penink.html">Feder &amp; Tinte</a></li>
<li><a href="painting.html">Malerei</a></li>
<li><a href="photolab.html">Fotolabor</a></li>
<li><a href="stylize.html">Stilisieren</a></li>
<li><a href="painters.html">Klassische Maler</a></li>
</ul>
<h2>Mehr</h2>
<ul>
<li><a href="tools.html">Werkzeuge</a></li>
<li><a href="headless.html">Betrieb ohne Fenster und Skripte</a></li>
<li><a href="shortcuts.html">Tastenk\u00fcrzel</a></li>
</ul>
<p><a href="../index.html">English</a></p>
"""),
    "sketch": ("Skizze & Zeichnung", "<p>Bleistift-, Schraffur- und Kreidezeichnungen. Die Zeichen-Effekte "
               "legen ihre Striche auf die Leinwand; der Schalter <i>Hintergrund l\u00f6schen</i> h\u00e4lt das "
               "Papier wei\u00df.</p>"),
    "penink": ("Feder & Tinte", "<p>Schwarze Linien und Punkte: Federzeichnungen, Punktierung, Filzstift "
               "und Comic-Druck.</p>"),
    "painting": ("Malerei", "<p>Aquarell, Gouache, Pastell und Pinselstriche. Viele dieser Effekte malen "
                 "mit zuf\u00e4lligen Strichen: der Startwert in den erweiterten Einstellungen (A) macht ein "
                 "Ergebnis wiederholbar.</p>"),
    "photolab": ("Fotolabor", "<p>Fotografische Korrekturen und Looks: weiches Leuchten, Farbanpassungen, "
                 "alte Fotos und Filme, Farbtabellen, Rauschminderung und die Farben eines anderen "
                 "Bildes.</p>"),
    "stylize": ("Stilisieren", "<p>Geometrische und grafische Stile. Vektorisieren und die Formen-Effekte "
                "lassen sich auch als SVG-Vektorbild speichern (Schalter <i>SVG</i>).</p>"),
    "painters": ("Klassische Maler", "<p>Gem\u00e4lde im Stil ber\u00fchmter Maler, Strich f\u00fcr Strich.</p>"),
    "tools": ("Werkzeuge", """
<ul>
<li><b>Zuschneiden</b>, <b>Gr\u00f6\u00dfe \u00e4ndern</b> (Strg+R) und <b>Drehen</b> (F) \u00e4ndern den Rahmen des
Bildes.</li>
<li><b>Text</b> schreibt einen Text oder ein Logo auf das Ergebnis.</li>
<li><b>Textur</b> und <b>Rahmen</b> legen eine Papier- oder Leinwandstruktur und einen Rahmen dar\u00fcber.</li>
<li>Der <b>Pinsel</b> malt Teile der Quelle zur\u00fcck oder malt den Effekt auf; der Zauberstab w\u00e4hlt
Bereiche \u00e4hnlicher Farbe.</li>
<li><b>Kombinieren</b> (F11) mischt zwei Bilder; die <b>Verlaufsgalerie</b> unter dem Bild beh\u00e4lt jedes
Ergebnis der Sitzung.</li>
<li><b>Stapelverarbeitung</b> (Strg+B) wendet den aktuellen Effekt auf viele Dateien an.</li>
</ul>
"""),
    "headless": ("Betrieb ohne Fenster und Skripte", """
<p>Ohne Fenster wendet das Programm einen Effekt auf ein Bild an:</p>
<pre>grisaillerie --silent EIN AUS P1 P2 P3 P4 P5 ID [--angular N]</pre>
<p>P1 bis P5 sind die f\u00fcnf Reglerwerte (0 bis 100; ein fehlender oder nicht numerischer Wert nimmt den
Standardwert des Effekts) und ID die Nummer des Effekts. AUS wird nach seiner Endung gespeichert (.jpg,
.webp, .png). Das Ergebnis steht in <code>silent_status.txt</code> neben AUS; der R\u00fcckgabewert ist 0
oder 1.</p>
<p>Das Skriptfenster (Strg+E) f\u00fchrt eine kleine Skriptsprache aus: ein Skript \u00f6ffnet Bilder, wendet
Effekte mit ihren Parametern an, kombiniert Ergebnisse und speichert sie. Seine eigene Hilfe nennt jeden
Befehl.</p>
"""),
    "shortcuts": ("Tastenk\u00fcrzel", None),
}
