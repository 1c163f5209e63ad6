// Translation of the texts of controls built in QML. Lang remembers the
// English source text of every text it replaced (on the control itself, so
// it goes with the control), which lets a later language change translate
// the controls again. A control's tooltip is its string property "toolTip".
#pragma once

#include <optional>
#include <string>

class QObject;

namespace gr::Lang {

// Translates every control below root (root itself excluded): its tooltip;
// for a text box its placeholder text; for any other control its text.
void TranslateTree(QObject* root);

// Sets the control's tooltip to the translation of text (none clears it) and
// remembers text as the tooltip's English source.
void SetTip(QObject* control, const std::optional<std::string>& text);

// Translates one string property of a control. A value other than the one
// Lang last put there (code set a new text) is taken as the new English
// source text.
void TranslateProperty(QObject* control, const char* property);

}  // namespace gr::Lang
