// The text window: opened at its place, its font list filled once from the
// installed families by their base names. The text marks, the colour choice
// and the watermark come with the text tool.
#include <QCollator>
#include <QFontDatabase>
#include <QStringList>

#include <algorithm>
#include <cctype>

#include "app/TextTools.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/SignalRelay.h"

namespace gr {

namespace {

// Reduces the installed font families to base names, drops the duplicates and fills the text
// window's list with what is left. OpenTextWindow does this on an opening that finds the list
// without a model: the names come from InstalledFonts if it is set, otherwise from Qt's font
// database, and go through FontList, which calls BaseFontFamily on each. Closing hides the window
// and keeps its list.
bool EndsWithIgnoringCase(std::string_view text, std::string_view end) {
  if (end.size() > text.size()) return false;
  return std::equal(end.begin(), end.end(), text.end() - end.size(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

std::string MainWindow::BaseFontFamily(std::string_view name) {
  std::string_view base = TextTools::Trim(name);
  constexpr std::string_view variable = "Segoe UI Variable";
  // The tested piece is cut to the length of the constant, so the suffix test amounts to equality
  // without regard to case. "segoe ui variable Display" therefore comes back as "Segoe UI
  // Variable", in the constant's spelling.
  if (base.size() >= variable.size() && EndsWithIgnoringCase(base.substr(0, variable.size()), variable)) {
    return std::string(variable);
  }
  // Each pass removes one suffix and trims again, so a name that carries several loses them one by
  // one from the right. An empty entry in FontStyleSuffixes would match every name and keep the
  // loop from ending.
  for (;;) {
    auto suffix = std::find_if(FontStyleSuffixes.begin(), FontStyleSuffixes.end(),
                               [base](std::string_view end) { return EndsWithIgnoringCase(base, end); });
    if (suffix == FontStyleSuffixes.end()) return std::string(base);
    base = TextTools::Trim(base.substr(0, base.size() - suffix->size()));
  }
}

std::vector<std::string> MainWindow::FontList(const std::vector<std::string>& families) {
  QCollator collator;  // the current culture's order
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  QStringList names;
  for (const std::string& family : families) {
    const QString name = QString::fromStdString(BaseFontFamily(family));
    // Names that the collator holds equal count as one, and the spelling met first stays in the
    // list.
    const bool known = std::any_of(names.begin(), names.end(),
                                   [&](const QString& other) { return collator.compare(name, other) == 0; });
    if (!known) names.append(name);
  }
  std::stable_sort(names.begin(), names.end(),
                   [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
  std::vector<std::string> list;
  for (const QString& name : names) list.push_back(name.toStdString());
  return list;
}

void MainWindow::WireText() {
  auto close = [this] { CloseTextWindow(); };
  SignalRelay::Connect(ui_.TextClose, "clicked", close);
  SignalRelay::Connect(ui_.TextCancel, "clicked", close);
  for (QQuickItem* action : {ui_.TextApply, ui_.TextWatermark})
    SignalRelay::Connect(action, "clicked", [this] { NotAvailable("the text tool"); });
  NotAvailable("the text tool");
}

void MainWindow::CloseTextWindow() { ui_.TextWindow->setVisible(false); }

void MainWindow::OpenTextWindow() {
  if (ToolRefused()) return;
  // Filled on the first opening only: a font installed later shows after
  // the next start.
  if (!ui_.TextFonts->property("model").isValid() || ui_.TextFonts->property("model").isNull()) {
    std::vector<std::string> installed;
    if (InstalledFonts) {
      installed = InstalledFonts();
    } else {
      for (const QString& family : QFontDatabase::families()) installed.push_back(family.toStdString());
    }
    QStringList names;
    for (const std::string& name : FontList(installed)) names.append(QString::fromStdString(name));
    ui_.TextFonts->setProperty("model", names);
    ui_.TextFonts->setProperty("currentIndex", -1);  // the text tool selects the mark's family
  }
  ui_.TextWindow->setVisible(true);
}

void MainWindow::StageTextWindow(double) { OpenTextWindow(); }

}  // namespace gr
