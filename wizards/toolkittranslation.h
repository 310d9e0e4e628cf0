// The toolkit's own texts (the directory chooser's title, its file type and
// column heads, "Folder") in the run's language: Qt's translation of its
// base module, as the system installs it, for the language code of a
// setup_XX.loc file. A language Qt has no translation for keeps English.
//
// GUI thread only; the translator belongs to the application object.
#pragma once

// Installs the translation for code, replacing one an earlier call
// installed; false when there is none for that language (or no
// application object).
bool UseToolkitTranslation(const char* code);
